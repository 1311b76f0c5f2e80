#pragma once
// The SFTP version 3 protocol as bytes: packet types, attributes, and the readers and
// writers of packet bodies. Pure code; the session (ssh/sftp.hpp) moves the packets.
#include <cstdint>
#include <optional>
#include <system_error>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/error.hpp"

namespace quorl::ssh::sftp {

enum Type : std::uint8_t {
  kInit = 1,
  kVersion = 2,
  kOpen = 3,
  kClose = 4,
  kRead = 5,
  kWrite = 6,
  kLstat = 7,
  kFstat = 8,
  kSetstat = 9,
  kFsetstat = 10,
  kOpendir = 11,
  kReaddir = 12,
  kRemove = 13,
  kMkdir = 14,
  kRmdir = 15,
  kRealpath = 16,
  kStat = 17,
  kReadlink = 19,
  kRename = 18,
  kStatus = 101,
  kHandle = 102,
  kData = 103,
  kName = 104,
  kAttrs = 105,
  kExtended = 200,
  kExtendedReply = 201,
};

// Open flags.
inline constexpr std::uint32_t kFxfRead = 0x01;
inline constexpr std::uint32_t kFxfWrite = 0x02;
inline constexpr std::uint32_t kFxfAppend = 0x04;
inline constexpr std::uint32_t kFxfCreat = 0x08;
inline constexpr std::uint32_t kFxfTrunc = 0x10;
inline constexpr std::uint32_t kFxfExcl = 0x20;

// Status codes.
inline constexpr std::uint32_t kFxOk = 0;
inline constexpr std::uint32_t kFxEof = 1;
inline constexpr std::uint32_t kFxNoSuchFile = 2;
inline constexpr std::uint32_t kFxPermissionDenied = 3;
inline constexpr std::uint32_t kFxFailure = 4;
inline constexpr std::uint32_t kFxBadMessage = 5;
inline constexpr std::uint32_t kFxNoConnection = 6;
inline constexpr std::uint32_t kFxConnectionLost = 7;
inline constexpr std::uint32_t kFxOpUnsupported = 8;

// The attributes a server may send; absent ones are none.
struct Attrs {
  std::optional<std::uint64_t> size;
  std::optional<std::uint32_t> uid;
  std::optional<std::uint32_t> gid;
  std::optional<std::uint32_t> permissions;  // the whole mode, file-type bits included
  std::optional<std::uint32_t> atime;
  std::optional<std::uint32_t> mtime;
  friend bool operator==(const Attrs&, const Attrs&) = default;
};

struct NameEntry {
  std::string name;  // as the server gives it (bytes)
  std::string longname;
  Attrs attrs;
};

// A reply as the session hands it on: its type and the bytes after the request id.
struct Reply {
  std::uint8_t type = 0;
  std::string body;
};

// The server's first packet: its version and extensions (name, data).
struct Hello {
  std::uint32_t version = 0;
  std::vector<std::pair<std::string, std::string>> extensions;
};

class Writer {
 public:
  Writer& u8(std::uint8_t v);
  Writer& u32(std::uint32_t v);
  Writer& u64(std::uint64_t v);
  Writer& str(std::string_view v);
  Writer& attrs(const Attrs& a);
  std::string take() { return std::move(out_); }
  const std::string& bytes() const { return out_; }

 private:
  std::string out_;
};

// Reads a body front to back; any read past its end fails, and the failure sticks.
class Reader {
 public:
  explicit Reader(std::string_view bytes) : in_(bytes) {}
  std::optional<std::uint8_t> u8();
  std::optional<std::uint32_t> u32();
  std::optional<std::uint64_t> u64();
  std::optional<std::string> str();
  std::optional<Attrs> attrs();
  std::size_t left() const { return in_.size() - pos_; }

 private:
  std::string_view in_;
  std::size_t pos_ = 0;
  bool bad_ = false;
};

// "неверный ответ сервера sftp"
Error malformed();
// A status reply's code as a text of ours (the server's own text for codes we do not know).
std::string status_text(std::uint32_t code, std::string_view server_message);
// The status codes as error codes, which an Error of a status reply carries beside its
// text; the ones with a system counterpart compare equal to it (kFxPermissionDenied to
// std::errc::permission_denied, kFxNoSuchFile to std::errc::no_such_file_or_directory).
const std::error_category& status_category();

// The replies a request can get: each gives the error of a STATUS that is not OK (and of
// any unexpected or malformed reply).
Status expect_ok(const Reply& r);
Result<std::string> expect_handle(const Reply& r);
Result<Attrs> expect_attrs(const Reply& r);
Result<std::vector<NameEntry>> expect_names(const Reply& r);
// DATA, or none at end of file.
Result<std::optional<std::string>> expect_data(const Reply& r);
// NAME entries, or none at the end of a folder.
Result<std::optional<std::vector<NameEntry>>> expect_names_or_eof(const Reply& r);
Result<std::string> expect_extended(const Reply& r);

// The body of the server's VERSION packet (after the type byte).
Result<Hello> read_hello(std::string_view body);

}  // namespace quorl::ssh::sftp
