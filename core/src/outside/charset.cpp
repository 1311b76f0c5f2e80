/*
 * Turns a reply body into UTF-8 using the charset named in its Content-Type. charset_of extracts
 * the name, and decode_body opens an ICU converter for it, converts to UTF-16 and then to UTF-8.
 * Whenever ICU reports a failure, the body is decoded as lossy UTF-8 instead, so the caller gets
 * text rather than an error.
 */
#include "outside/charset.hpp"

#include <climits>
#include <cstdint>
#include <memory>

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/unistr.h>

#include "util/utf8.hpp"

namespace quorl::outside {

namespace {

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equals_ascii_nocase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Every sequence the converter cannot decode becomes one U+FFFD (ICU's own substitute
// is U+001A for some single-byte charsets).
void replace_with_fffd(const void*, UConverterToUnicodeArgs* args, const char*, int32_t,
                       UConverterCallbackReason reason, UErrorCode* error) {
  if (reason > UCNV_IRREGULAR) return;  // reset, close, clone
  // ICU calls this with the error already set; clearing it marks the sequence as handled,
  // otherwise the conversion would stop there.
  static const UChar replacement = 0xFFFD;
  *error = U_ZERO_ERROR;
  ucnv_cbToUWriteUChars(args, &replacement, 1, 0, error);
}

struct CloseConverter {
  void operator()(UConverter* c) const { ucnv_close(c); }
};

}  // namespace

// Takes the first charset parameter with a non-empty value, whatever the case of its name; an
// empty one is passed over and the search goes on.
std::optional<std::string> charset_of(std::string_view content_type) {
  std::size_t semi = content_type.find(';');
  while (semi != std::string_view::npos) {
    std::string_view rest = content_type.substr(semi + 1);
    const std::size_t next = rest.find(';');
    std::string_view param = trim_blanks(rest.substr(0, next));
    const std::size_t eq = param.find('=');
    if (eq != std::string_view::npos && equals_ascii_nocase(trim_blanks(param.substr(0, eq)), "charset")) {
      std::string_view value = trim_blanks(param.substr(eq + 1));
      // The size check keeps a lone quote from being taken for both the opening and the closing
      // one.
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
      if (!value.empty()) return std::string(value);
    }
    // next counts from the start of rest, which is semi + 1. In "a/b; x=1; charset=koi8-r" semi is
    // 3 and next is 4, so the next round starts at 8.
    semi = next == std::string_view::npos ? next : semi + 1 + next;
  }
  return std::nullopt;
}

std::string decode_body(std::string_view bytes, std::string_view content_type) {
  const auto charset = charset_of(content_type);
  // ICU takes lengths as int32_t, so a longer body would not survive the cast below.
  if (!charset || bytes.size() > static_cast<std::size_t>(INT32_MAX)) return util::decode_utf8_lossy(bytes);
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UConverter, CloseConverter> converter(ucnv_open(charset->c_str(), &status));
  if (U_FAILURE(status) || !converter) return util::decode_utf8_lossy(bytes);  // a name we do not know
  // ICU's own name for the converter, so an alias such as "utf8" also takes the UTF-8 path.
  const char* name = ucnv_getName(converter.get(), &status);
  if (U_FAILURE(status) || name == nullptr || std::string_view(name) == "UTF-8") return util::decode_utf8_lossy(bytes);
  // Must be set before the conversion, which otherwise uses ICU's own substitute.
  ucnv_setToUCallBack(converter.get(), replace_with_fffd, nullptr, nullptr, nullptr, &status);
  if (U_FAILURE(status)) return util::decode_utf8_lossy(bytes);
  icu::UnicodeString text(bytes.data(), static_cast<int32_t>(bytes.size()), converter.get(), status);
  if (U_FAILURE(status)) return util::decode_utf8_lossy(bytes);
  std::string out;
  text.toUTF8String(out);
  return out;
}

}  // namespace quorl::outside
