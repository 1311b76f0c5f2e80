/*
 * Builds and parses the bodies of SFTP packets: big-endian integers, length-prefixed strings and
 * attribute blocks whose leading flags say which fields follow. Requests are assembled by chaining
 * Writer calls. A reply goes the other way, through one of the expect functions, which looks at
 * the packet type first, reads what it needs from the body and returns the value or an error. A
 * STATUS that arrives in place of the wanted type becomes an error with a readable text and a code
 * of the category defined here, while truncated bytes become malformed().
 */
#include "ssh/sftp_wire.hpp"

#include <fmt/format.h>

#include "util/system_text.hpp"

namespace quorl::ssh::sftp {

namespace {

constexpr std::uint32_t kAttrSize = 0x00000001;
constexpr std::uint32_t kAttrUidGid = 0x00000002;
constexpr std::uint32_t kAttrPermissions = 0x00000004;
constexpr std::uint32_t kAttrAcModTime = 0x00000008;
constexpr std::uint32_t kAttrExtended = 0x80000000;

// Reads a STATUS body into an error (OK and EOF are the callers' business).
Error status_error(const Reply& r) {
  // The code must be readable, but the message may be missing: the text then comes from the code
  // alone.
  Reader in(r.body);
  auto code = in.u32();
  if (!code) return malformed();
  auto message = in.str();
  return Error(status_text(*code, message ? std::string_view(*message) : std::string_view{}),
               std::error_code(static_cast<int>(*code), status_category()));
}

// Chooses the error for a reply that is not the wanted one: a STATUS explains itself, anything
// else breaks the protocol.
Error unexpected_reply(const Reply& r) {
  if (r.type == kStatus) return status_error(r);
  return malformed();
}

// None both for another packet type and for a STATUS too short to hold a code, so comparing the
// result with a kFx value is false in either case.
std::optional<std::uint32_t> status_code(const Reply& r) {
  if (r.type != kStatus) return std::nullopt;
  Reader in(r.body);
  return in.u32();
}

}  // namespace

Writer& Writer::u8(std::uint8_t v) {
  out_.push_back(static_cast<char>(v));
  return *this;
}

Writer& Writer::u32(std::uint32_t v) {
  // Most significant byte first: 0x00000102 goes out as 00 00 01 02.
  for (int s = 24; s >= 0; s -= 8) out_.push_back(static_cast<char>((v >> s) & 0xFF));
  return *this;
}

Writer& Writer::u64(std::uint64_t v) {
  for (int s = 56; s >= 0; s -= 8) out_.push_back(static_cast<char>((v >> s) & 0xFF));
  return *this;
}

Writer& Writer::str(std::string_view v) {
  u32(static_cast<std::uint32_t>(v.size()));
  out_.append(v);
  return *this;
}

// Writes the flags and then the fields in a fixed order, which Reader::attrs follows too. The two
// ids share one flag, as do the two times, so half a pair is left out: size 5 and a uid without a
// gid give flags 1 and then only the size.
Writer& Writer::attrs(const Attrs& a) {
  std::uint32_t flags = 0;
  if (a.size) flags |= kAttrSize;
  if (a.uid && a.gid) flags |= kAttrUidGid;
  if (a.permissions) flags |= kAttrPermissions;
  if (a.atime && a.mtime) flags |= kAttrAcModTime;
  u32(flags);
  if (a.size) u64(*a.size);
  if (flags & kAttrUidGid) u32(*a.uid).u32(*a.gid);
  if (a.permissions) u32(*a.permissions);
  if (flags & kAttrAcModTime) u32(*a.atime).u32(*a.mtime);
  return *this;
}

std::optional<std::uint8_t> Reader::u8() {
  // Once bad_ is set, later reads fail even if enough bytes remain for them, so a caller can read
  // several fields and check afterwards.
  if (bad_ || left() < 1) {
    bad_ = true;
    return std::nullopt;
  }
  return static_cast<std::uint8_t>(in_[pos_++]);
}

std::optional<std::uint32_t> Reader::u32() {
  if (bad_ || left() < 4) {
    bad_ = true;
    return std::nullopt;
  }
  std::uint32_t v = 0;
  // The cast to an unsigned byte matters where char is signed: 0xFF would otherwise widen to all
  // ones and overwrite the bytes gathered so far.
  for (int i = 0; i < 4; ++i) v = (v << 8) | static_cast<std::uint8_t>(in_[pos_++]);
  return v;
}

std::optional<std::uint64_t> Reader::u64() {
  if (bad_ || left() < 8) {
    bad_ = true;
    return std::nullopt;
  }
  std::uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | static_cast<std::uint8_t>(in_[pos_++]);
  return v;
}

std::optional<std::string> Reader::str() {
  auto n = u32();
  // The length comes from the peer, so it is compared with the bytes left before anything is
  // copied. A length of zero gives an empty string, not none.
  if (!n || left() < *n) {
    bad_ = true;
    return std::nullopt;
  }
  std::string v(in_.substr(pos_, *n));
  pos_ += *n;
  return v;
}

std::optional<Attrs> Reader::attrs() {
  auto flags = u32();
  if (!flags) return std::nullopt;
  Attrs a;
  if (*flags & kAttrSize) {
    a.size = u64();
    if (!a.size) return std::nullopt;
  }
  if (*flags & kAttrUidGid) {
    a.uid = u32();
    a.gid = u32();
    // Checking the second of the pair is enough, since a failed uid read makes the gid read fail
    // as well.
    if (!a.gid) return std::nullopt;
  }
  if (*flags & kAttrPermissions) {
    a.permissions = u32();
    if (!a.permissions) return std::nullopt;
  }
  if (*flags & kAttrAcModTime) {
    a.atime = u32();
    a.mtime = u32();
    if (!a.mtime) return std::nullopt;
  }
  // Extended pairs are read and dropped, only to move the position past them: in a NAME reply the
  // next entry starts there. A huge count cannot run long, as each pair takes at least 8 bytes and
  // the loop ends at the first failed read.
  if (*flags & kAttrExtended) {
    auto count = u32();
    if (!count) return std::nullopt;
    for (std::uint32_t i = 0; i < *count; ++i)
      if (!str() || !str()) return std::nullopt;
  }
  return a;
}

Error malformed() { return Error("неверный ответ сервера sftp"); }

// The server's message matters only for kFxFailure and for codes not listed: code 42 with "quota"
// gives "ошибка sftp 42 (quota)", and without a message "ошибка sftp 42".
std::string status_text(std::uint32_t code, std::string_view server_message) {
  switch (code) {
    case kFxOk: return "успешно";
    case kFxEof: return "конец файла";
    case kFxNoSuchFile: return "нет такого файла или каталога";
    case kFxPermissionDenied: return "доступ запрещён";
    case kFxFailure:
      // OpenSSH says "Failure" for every error it has no code for; a more telling text of
      // another server goes along.
      if (server_message.empty() || server_message == "Failure") return "сервер не смог выполнить запрос";
      return fmt::format("сервер не смог выполнить запрос ({})", util::library_text(server_message));
    case kFxBadMessage: return "сервер не понял запрос";
    case kFxNoConnection:
    case kFxConnectionLost: return "нет соединения с сервером";
    case kFxOpUnsupported: return "сервер не поддерживает эту операцию";
    default:
      if (server_message.empty()) return fmt::format("ошибка sftp {}", code);
      return fmt::format("ошибка sftp {} ({})", code, server_message);
  }
}

const std::error_category& status_category() {
  struct Category final : std::error_category {
    const char* name() const noexcept override { return "sftp"; }
    std::string message(int value) const override { return status_text(static_cast<std::uint32_t>(value), {}); }
    std::error_condition default_error_condition(int value) const noexcept override {
      switch (static_cast<std::uint32_t>(value)) {
        case kFxNoSuchFile: return std::errc::no_such_file_or_directory;
        case kFxPermissionDenied: return std::errc::permission_denied;
        case kFxNoConnection:
        case kFxConnectionLost: return std::errc::not_connected;
        case kFxOpUnsupported: return std::errc::operation_not_supported;
        default: return {value, *this};
      }
    }
  };
  // Categories are compared by address, so all status codes must refer to this one object. It is
  // built on first use, which the language makes thread-safe.
  static const Category category;
  return category;
}

Status expect_ok(const Reply& r) {
  // An unreadable code is none, which does not equal kFxOk, and so ends as malformed().
  if (status_code(r) == kFxOk) return {};
  return fail(unexpected_reply(r));
}

Result<std::string> expect_handle(const Reply& r) {
  if (r.type != kHandle) return fail(unexpected_reply(r));
  Reader in(r.body);
  auto h = in.str();
  if (!h) return fail(malformed());
  return std::move(*h);
}

Result<Attrs> expect_attrs(const Reply& r) {
  if (r.type != kAttrs) return fail(unexpected_reply(r));
  Reader in(r.body);
  auto a = in.attrs();
  if (!a) return fail(malformed());
  return *a;
}

Result<std::vector<NameEntry>> expect_names(const Reply& r) {
  if (r.type != kName) return fail(unexpected_reply(r));
  Reader in(r.body);
  auto count = in.u32();
  if (!count) return fail(malformed());
  std::vector<NameEntry> out;
  // Each entry takes at least 12 bytes, so a count the body cannot hold is refused before
  // anything is reserved.
  if (*count > in.left() / 12) return fail(malformed());
  // The 12 bytes are two string lengths and the attribute flags, 4 each: with 24 bytes left a
  // count of 2 passes and 3 is refused.
  out.reserve(*count);
  for (std::uint32_t i = 0; i < *count; ++i) {
    NameEntry e;
    auto name = in.str();
    auto longname = in.str();
    auto attrs = in.attrs();
    if (!name || !longname || !attrs) return fail(malformed());
    e.name = std::move(*name);
    e.longname = std::move(*longname);
    e.attrs = *attrs;
    out.push_back(std::move(e));
  }
  return out;
}

Result<std::optional<std::string>> expect_data(const Reply& r) {
  // End of file arrives as a STATUS, so it is looked for before the type check, which would turn
  // it into an error. A DATA reply of length zero gives an empty string, not none.
  if (status_code(r) == kFxEof) return std::optional<std::string>();
  if (r.type != kData) return fail(unexpected_reply(r));
  Reader in(r.body);
  auto d = in.str();
  if (!d) return fail(malformed());
  return std::optional<std::string>(std::move(*d));
}

Result<std::optional<std::vector<NameEntry>>> expect_names_or_eof(const Reply& r) {
  // The end is a STATUS here too; a NAME reply with a count of zero gives an empty vector instead.
  if (status_code(r) == kFxEof) return std::optional<std::vector<NameEntry>>();
  auto names = expect_names(r);
  if (!names) return fail(names.error());
  return std::optional<std::vector<NameEntry>>(std::move(*names));
}

Result<std::string> expect_extended(const Reply& r) {
  if (r.type != kExtendedReply) return fail(unexpected_reply(r));
  // Handed on undecoded, as the layout depends on the extension that was called.
  return r.body;
}

Result<Hello> read_hello(std::string_view body) {
  Reader in(body);
  auto version = in.u32();
  if (!version) return fail(malformed());
  Hello h;
  h.version = *version;
  // The pairs have no count in front and run to the end of the body. A body that ends after the
  // version is valid and has no extensions, while a name without its data fails the whole packet.
  while (in.left() > 0) {
    auto name = in.str();
    auto data = in.str();
    if (!name || !data) return fail(malformed());
    h.extensions.emplace_back(std::move(*name), std::move(*data));
  }
  return h;
}

}  // namespace quorl::ssh::sftp
