/*
 * Drives expat over one in-memory document and forwards element starts, ends and text to a
 * Handler. read() keeps a State on its stack and gives expat its address as user data; the
 * callbacks get it back through state_of, so it has to outlive the parse. The doctype and entity
 * callbacks set `refused`, which silences the element and text callbacks and decides which error
 * read() returns. Feeding stops at the first failure, so a handler may already have seen part of a
 * document that is then rejected.
 */
#include "exchange/xml.hpp"

#include <expat.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

namespace quorl::exchange::xml {
namespace {

constexpr std::string_view kDoctypeRefused = "объявление DOCTYPE не принимается: в списках хостов его не бывает";
// Fed in pieces so that a length always fits expat's int.
constexpr std::size_t kPiece = std::size_t{1} << 20;

struct State {
  XML_Parser parser = nullptr;
  std::string_view document;
  Handler* handler = nullptr;
  bool refused = false;
  int cdata = 0;
  // Refilled for each start tag. The views point into expat's memory, so they hold only during the
  // start call.
  std::vector<Attribute> attributes;
};

State& state_of(void* data) { return *static_cast<State*>(data); }

// Whether the start tag that is the current event ends with "/>": the whole document is
// ours, so the event's bytes can be looked at where they are.
bool empty_element_tag(const State& s) {
  const XML_Index at = XML_GetCurrentByteIndex(s.parser);
  const int count = XML_GetCurrentByteCount(s.parser);
  // Expat gives -1 when it has no position, and a count under 2 could make end - 2 wrap. For
  // "<a/>" at offset 10 the count is 4, end is 14 and byte 12 is the "/".
  if (at < 0 || count < 2) return false;
  const std::size_t end = static_cast<std::size_t>(at) + static_cast<std::size_t>(count);
  return end <= s.document.size() && s.document[end - 2] == '/';
}

void XMLCALL on_start(void* data, const XML_Char* name, const XML_Char** atts) {
  State& s = state_of(data);
  if (s.refused) return;
  s.attributes.clear();
  for (const XML_Char** a = atts; a && a[0]; a += 2) s.attributes.push_back({a[0], a[1]});
  s.handler->start(name, s.attributes, empty_element_tag(s));
}

void XMLCALL on_end(void* data, const XML_Char* name) {
  State& s = state_of(data);
  if (s.refused) return;
  // Expat reports no bytes for the end of an empty-element tag.
  s.handler->end(name, XML_GetCurrentByteCount(s.parser) == 0);
}

void XMLCALL on_text(void* data, const XML_Char* text, int length) {
  State& s = state_of(data);
  if (s.refused || s.cdata > 0 || length <= 0) return;
  s.handler->text(std::string_view(text, static_cast<std::size_t>(length)));
}

void XMLCALL on_cdata_start(void* data) { ++state_of(data).cdata; }
void XMLCALL on_cdata_end(void* data) { --state_of(data).cdata; }

void refuse(State& s) {
  if (s.refused) return;
  s.refused = true;
  // XML_FALSE makes the stop final. Expat may still deliver some callbacks after it, which is why
  // they test `refused` first.
  XML_StopParser(s.parser, XML_FALSE);
}

void XMLCALL on_doctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
  refuse(state_of(data));
}

// Unreachable without a DOCTYPE; kept as a second lock.
void XMLCALL on_entity_decl(void* data, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
                            const XML_Char*, const XML_Char*, const XML_Char*) {
  refuse(state_of(data));
}

int XMLCALL no_external_entity(XML_Parser, const XML_Char*, const XML_Char*, const XML_Char*, const XML_Char*) {
  return XML_STATUS_ERROR;
}

}  // namespace

Status read(std::string_view document, Handler& handler) {
  // The text arrives as UTF-8 whatever its declaration says.
  std::unique_ptr<XML_ParserStruct, decltype(&XML_ParserFree)> parser(XML_ParserCreate("UTF-8"), &XML_ParserFree);
  if (!parser) return fail("не хватило памяти для разбора XML");
  State s;
  s.parser = parser.get();
  s.document = document;
  s.handler = &handler;
  XML_SetUserData(s.parser, &s);
  XML_SetElementHandler(s.parser, &on_start, &on_end);
  XML_SetCharacterDataHandler(s.parser, &on_text);
  XML_SetCdataSectionHandler(s.parser, &on_cdata_start, &on_cdata_end);
  XML_SetStartDoctypeDeclHandler(s.parser, &on_doctype);
  XML_SetEntityDeclHandler(s.parser, &on_entity_decl);
  XML_SetExternalEntityRefHandler(s.parser, &no_external_entity);
  XML_SetParamEntityParsing(s.parser, XML_PARAM_ENTITY_PARSING_NEVER);

  std::size_t at = 0;
  // The body runs once even for an empty document, so expat sees the final flag and reports the
  // missing element instead of read() succeeding.
  do {
    // 2,500,000 bytes go in as 1,048,576, 1,048,576 and 402,848, only the last marked final.
    const std::size_t n = std::min(kPiece, document.size() - at);
    const bool last = at + n == document.size();
    const XML_Status status = XML_Parse(s.parser, document.data() + at, static_cast<int>(n), last ? XML_TRUE : XML_FALSE);
    // Tested before the status: a stopped parser also returns an error, and its "aborted" text
    // would hide the reason.
    if (s.refused) return fail(std::string(kDoctypeRefused));
    if (status != XML_STATUS_OK) {
      const XML_Error code = XML_GetErrorCode(s.parser);
      const char* what = XML_ErrorString(code);
      // Expat counts lines from 1 but columns from 0, hence the + 1.
      return fail(fmt::format("{} (строка {}, столбец {})", what ? what : "ошибка разбора",
                              XML_GetCurrentLineNumber(s.parser), XML_GetCurrentColumnNumber(s.parser) + 1));
    }
    at += n;
  } while (at < document.size());
  return {};
}

}  // namespace quorl::exchange::xml
