#pragma once
// A streaming XML reader for files that come from outside (expat underneath). It reads
// one whole UTF-8 document and hands its element starts, ends and text to a handler.
//
// It never loads anything and never expands declared entities: a document with a
// DOCTYPE is refused before its internal subset is read, so an entity can be neither
// declared (no "billion laughs") nor fetched (no external entities). Only the five
// predefined entities and character references are resolved.
#include <span>
#include <string_view>

#include "util/error.hpp"

namespace quorl::exchange::xml {

struct Attribute {
  std::string_view name;
  std::string_view value;
};

class Handler {
 public:
  virtual ~Handler() = default;
  // `empty` marks an empty-element tag (<a/>), whose end follows at once.
  virtual void start(std::string_view name, std::span<const Attribute> attributes, bool empty) = 0;
  virtual void end(std::string_view name, bool empty) = 0;
  // Character data with its references resolved, possibly in several pieces; the
  // contents of CDATA sections are not passed on.
  virtual void text(std::string_view piece) = 0;
};

// The error text is the reader's ("mismatched tag (строка 3, столбец 5)") or
// "объявление DOCTYPE не принимается: в списках хостов его не бывает".
Status read(std::string_view document, Handler& handler);

}  // namespace quorl::exchange::xml
