// The pure rules both file panes share: the order of a listing, the MIME table of the
// picture viewer, the relative-path join, and the SFTP protocol's bytes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "files/entries.hpp"
#include "files/landing.hpp"
#include "ssh/sftp_wire.hpp"

namespace quorl::files {
namespace {

using model::FileEntry;
using model::FileKind;

FileEntry entry(std::string name, FileKind kind = FileKind::File) {
  FileEntry e;
  e.name = std::move(name);
  e.kind = kind;
  return e;
}

std::vector<std::string> names_of(const std::vector<FileEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.name);
  return out;
}

TEST(SortEntries, FoldersFirstThenFullLowerCaseAsBytesKeepingArrivalOrder) {
  struct Case {
    const char* what;
    std::vector<FileEntry> in;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {"equal lower-cased names keep their arrival order", {entry("a"), entry("B"), entry("A")}, {"a", "A", "B"}},
      {"a folder comes before any file", {entry("alpha"), entry("Zeta", FileKind::Dir)}, {"Zeta", "alpha"}},
      {"a link to a folder is no folder",
       {entry("b-link", FileKind::Symlink), entry("c", FileKind::Dir), entry("a")},
       {"c", "a", "b-link"}},
      // ΑΣ lower-cases to ας with the final-sigma rule, which equals ας and sorts before ασ.
      {"final sigma", {entry("ασ"), entry("ΑΣ"), entry("ας")}, {"ΑΣ", "ας", "ασ"}},
      // İ lower-cases fully to i + U+0307, between i and j (a one-letter mapping would make it i).
      {"dotted capital I", {entry("j"), entry("İ"), entry("i")}, {"i", "İ", "j"}},
      {"bytes, not a collation", {entry("é"), entry("f"), entry("E")}, {"E", "f", "é"}},
      {"a prefix comes first", {entry("ab"), entry("a"), entry("A")}, {"a", "A", "ab"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto entries = c.in;
    sort_entries(entries);
    EXPECT_EQ(names_of(entries), c.want);
  }
}

TEST(KindOfMode, ByTheFileTypeBitsAlone) {
  EXPECT_EQ(kind_of_mode(0040755), FileKind::Dir);
  EXPECT_EQ(kind_of_mode(0120777), FileKind::Symlink);
  EXPECT_EQ(kind_of_mode(0100644), FileKind::File);
  // Sockets (0xC000) and block devices (0x6000) share a bit with folders but are none.
  EXPECT_EQ(kind_of_mode(0140755), FileKind::File);
  EXPECT_EQ(kind_of_mode(0060660), FileKind::File);
  EXPECT_EQ(kind_of_mode(0020666), FileKind::File);
  EXPECT_EQ(kind_of_mode(0010644), FileKind::File);
}

TEST(MimeType, ByTheTextAfterTheLastDot) {
  struct Case {
    const char* path;
    const char* mime;
  };
  const std::vector<Case> cases = {
      {"/a/b.png", "image/png"},        {"/a/B.PNG", "image/png"},
      {"x.jpg", "image/jpeg"},          {"x.JpEg", "image/jpeg"},
      {"x.gif", "image/gif"},           {"x.webp", "image/webp"},
      {"x.bmp", "image/bmp"},           {"x.svg", "image/svg+xml"},
      {"x.ico", "image/x-icon"},        {"x.tiff", "application/octet-stream"},
      {"png", "image/png"},             {"/tmp/dir.png/file", "application/octet-stream"},
      {"x.png.txt", "application/octet-stream"},
      {"x.", "application/octet-stream"},
  };
  for (const auto& c : cases) EXPECT_EQ(mime_type(c.path), c.mime) << c.path;
}

TEST(DataUrl, MimeTypeAndPaddedBase64) {
  EXPECT_EQ(data_url("/p/a.PNG", "ab"), "data:image/png;base64,YWI=");
  EXPECT_EQ(data_url("/p/empty.gif", ""), "data:image/gif;base64,");
  EXPECT_EQ(data_url("/p/raw", std::string("\xff\x00\x01", 3)), "data:application/octet-stream;base64,/wAB");
}

TEST(JoinRel, PartsWithoutDoubledSlashes) {
  struct Case {
    const char* base;
    const char* rel;
    const char* want;
  };
  const std::vector<Case> cases = {
      {"/home/u", "x//y/", "/home/u/x/y"},
      {"/", "x", "/x"},
      {"", "x", "/x"},
      {"/a", "", "/a"},
      {"/a/", "b/c", "/a/b/c"},
      {"/a", "./../b", "/a/./../b"},
      {"", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(join_rel(c.base, c.rel, EmptyBase::Root), c.want) << c.base << " + " << c.rel;
}

TEST(TempSibling, BesideTheTargetHiddenAndFresh) {
  auto a = temp_sibling("/srv/www/index.html");
  auto b = temp_sibling("/srv/www/index.html");
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
  EXPECT_TRUE(a->starts_with("/srv/www/.index.html.quorl-")) << *a;
  EXPECT_TRUE(a->ends_with(".tmp")) << *a;
  auto bare = temp_sibling("notes");
  ASSERT_TRUE(bare);
  EXPECT_TRUE(bare->starts_with(".notes.quorl-")) << *bare;
  auto long_name = temp_sibling("/d/" + std::string(250, 'n'));
  ASSERT_TRUE(long_name);
  EXPECT_LT(long_name->size() - 3, 255u);
  // Our own temporaries are known by their name, and only they.
  for (const auto& made : {*a, *bare, *long_name})
    EXPECT_TRUE(landing::is_temp_name(made.substr(made.rfind('/') + 1))) << made;
  for (const char* other : {"index.html", ".index.html.quorl-0123456789ab.tm", ".x.quorl-0123456789AB.tmp",
                            ".x.quorl-0123456789a.tmp", "x.quorl-0123456789ab.tmp", ".quorl-0123456789ab.tmp"})
    EXPECT_FALSE(landing::is_temp_name(other)) << other;
}

// Every name the system can give comes back as the same bytes, and well-formed text other
// than the stand-in characters is left as it is.
TEST(NameText, EveryNameComesBackAsItsBytes) {
  struct Case {
    std::string bytes;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"plain/имя файла.txt", "plain/имя файла.txt"},
      {"bad\xff name", "bad\uF7FF name"},
      {"caf\xe9", "caf\uF7E9"},
      {"\xc3(", "\uF7C3("},                               // a broken sequence, then ASCII
      {"\xed\xa0\x80", "\uF7ED\uF7A0\uF780"},          // an encoded surrogate
      {"\uF7FF", "\uF7EF\uF79F\uF7BF"},                  // a stand-in character standing in the name
      {"\uF77F \uF800", "\uF77F \uF800"},                // its neighbours are plain text
  };
  for (const auto& c : cases) {
    EXPECT_EQ(name_text(c.bytes), c.text) << c.text;
    EXPECT_EQ(name_bytes(c.text), c.bytes) << c.text;
  }
}

}  // namespace
}  // namespace quorl::files

namespace quorl::ssh::sftp {
namespace {

std::string packet_body(std::initializer_list<std::string> parts) {
  std::string out;
  for (const auto& p : parts) out += p;
  return out;
}

TEST(SftpWire, AttributesRoundTripAndAbsentOnesStayAbsent) {
  Attrs all;
  all.size = 0x1122334455667788ull;
  all.uid = 1001;
  all.gid = 1002;
  all.permissions = 0100644;
  all.atime = 7;
  all.mtime = 9;
  for (const Attrs& a : {all, Attrs{}, Attrs{.permissions = 0644u}}) {
    auto bytes = Writer().attrs(a).take();
    Reader in(bytes);
    auto back = in.attrs();
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, a);
    EXPECT_EQ(in.left(), 0u);
  }
  // Only the permission bits go out when only they are set.
  EXPECT_EQ(Writer().attrs(Attrs{.permissions = 0644u}).take(), std::string("\0\0\0\x04\0\0\x01\xa4", 8));
}

TEST(SftpWire, NameRepliesAreReadOrRefusedWhole) {
  auto two = Writer().u32(2).str("a").str("-rw a").attrs(Attrs{.size = 3u}).str("b").str("").attrs({}).take();
  auto names = expect_names(Reply{kName, two});
  ASSERT_TRUE(names);
  ASSERT_EQ(names->size(), 2u);
  EXPECT_EQ((*names)[0].name, "a");
  EXPECT_EQ((*names)[0].attrs.size, 3u);
  EXPECT_EQ((*names)[1].name, "b");
  // A count the body cannot hold, a cut body, extended attributes cut short.
  for (const std::string& bad : {Writer().u32(1'000'000'000).take(), two.substr(0, two.size() - 1),
                                 Writer().u32(1).str("x").str("").u32(0x80000000u).u32(1).str("k").take()}) {
    auto r = expect_names(Reply{kName, bad});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "неверный ответ сервера sftp");
  }
}

TEST(SftpWire, StatusRepliesBecomeOurTexts) {
  auto status = [](std::uint32_t code, std::string message) {
    return Reply{kStatus, Writer().u32(code).str(message).str("").take()};
  };
  EXPECT_TRUE(expect_ok(status(kFxOk, "")));
  // Every status of version 3 in the person's words; a server's English words go along
  // only where they say more, and then in Russian where the causes table knows them.
  struct Case {
    std::uint32_t code;
    std::string message;
    std::string want;
  };
  const std::vector<Case> cases = {
      {kFxEof, "", "конец файла"},
      {kFxNoSuchFile, "No such file", "нет такого файла или каталога"},
      {kFxPermissionDenied, "", "доступ запрещён"},
      {kFxFailure, "Failure", "сервер не смог выполнить запрос"},
      {kFxFailure, "", "сервер не смог выполнить запрос"},
      {kFxFailure, "disk quota", "сервер не смог выполнить запрос (disk quota)"},
      {kFxFailure, "No space left on device", "сервер не смог выполнить запрос (нет места на диске)"},
      {kFxFailure, "Too many levels of symbolic links",
       "сервер не смог выполнить запрос (слишком много уровней символических ссылок)"},
      {kFxBadMessage, "Bad message", "сервер не понял запрос"},
      {kFxNoConnection, "", "нет соединения с сервером"},
      {kFxConnectionLost, "", "нет соединения с сервером"},
      {kFxOpUnsupported, "Operation unsupported", "сервер не поддерживает эту операцию"},
      {42, "odd", "ошибка sftp 42 (odd)"},
      {42, "", "ошибка sftp 42"},
  };
  for (const auto& c : cases) EXPECT_EQ(expect_ok(status(c.code, c.message)).error().text(), c.want) << c.code;
  // End of file is no error for reads, and a status where data was expected is the error.
  auto eof = expect_data(status(kFxEof, ""));
  ASSERT_TRUE(eof);
  EXPECT_FALSE(*eof);
  EXPECT_EQ(expect_data(status(kFxPermissionDenied, "")).error().text(), "доступ запрещён");
  EXPECT_EQ(expect_handle(Reply{kData, ""}).error().text(), "неверный ответ сервера sftp");
}

TEST(SftpWire, HelloCarriesTheServersExtensions) {
  auto hello = read_hello(packet_body({Writer().u32(3).str("posix-rename@openssh.com").str("1").take()}));
  ASSERT_TRUE(hello);
  EXPECT_EQ(hello->version, 3u);
  ASSERT_EQ(hello->extensions.size(), 1u);
  EXPECT_EQ(hello->extensions[0].first, "posix-rename@openssh.com");
  EXPECT_FALSE(read_hello(Writer().u32(3).str("cut").take()));
}

}  // namespace
}  // namespace quorl::ssh::sftp
