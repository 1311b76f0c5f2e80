// The causes of system, resolver and library failures in the person's words, and the texts
// that stay as they were because no cause of ours matches them.
#include <gtest/gtest.h>
#include <netdb.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "util/system_text.hpp"

namespace quorl::util {
namespace {

TEST(SystemText, ErrorNumbersOfTheCommonCauses) {
  struct Case {
    int code;
    std::string want;
  };
  const Case cases[] = {
      {ECONNREFUSED, "в подключении отказано"},
      {ETIMEDOUT, "время ожидания истекло"},
      {EHOSTUNREACH, "узел недоступен"},
      {ENETUNREACH, "сеть недоступна"},
      {ECONNRESET, "соединение сброшено"},
      {EPIPE, "соединение разорвано"},
      {EMFILE, "слишком много открытых файлов"},
      {ENFILE, "слишком много открытых файлов в системе"},
      {EACCES, "доступ запрещён"},
      {EPERM, "операция не разрешена"},
      {ENOSPC, "нет места на диске"},
      {ENOENT, "нет такого файла или каталога"},
      {EADDRINUSE, "адрес уже занят"},
      {EISDIR, "это каталог"},
      // Not one of ours: the system's own words rather than a vague text.
      {EXDEV, std::strerror(EXDEV)},
      {99999, std::strerror(99999)},
  };
  for (const auto& c : cases) EXPECT_EQ(errno_text(c.code), c.want) << c.code;
}

TEST(SystemText, LibraryTextsBecomeTheirCause) {
  struct Case {
    std::string text;
    std::string want;
  };
  const Case cases[] = {
      {"Connection refused", "в подключении отказано"},
      {"Too many open files", "слишком много открытых файлов"},
      {"Connection timed out", "время ожидания истекло"},
      {"No route to host", "узел недоступен"},
      {"Permission denied", "доступ запрещён"},
      {"No space left on device", "нет места на диске"},
      // libssh: its own word for a peer that closed, or the system's text after the prefix.
      {"Socket error: disconnected", "соединение разорвано"},
      {"Socket error: Connection reset by peer", "соединение сброшено"},
      // A stale errno of a file left behind when a bridged stream ended: the connection is gone.
      {"Socket error: No such file or directory", "соединение разорвано"},
      {"No such file or directory", "нет такого файла или каталога"},
      {::gai_strerror(EAI_NONAME), "имя узла не найдено"},
      {::gai_strerror(EAI_AGAIN), "временный сбой поиска имени узла"},
      // What no cause matches comes back as it was; so does a cause inside a longer text.
      {"Socket error: something odd", "Socket error: something odd"},
      {"kex error : no match for method server host key algo", "kex error : no match for method server host key algo"},
      {"refused: Connection refused", "refused: Connection refused"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(library_text(c.text), c.want) << c.text;
}

TEST(SystemText, ResolverResults) {
  EXPECT_EQ(lookup_cause(EAI_NONAME), Cause::NameNotFound);
  EXPECT_EQ(lookup_cause(EAI_AGAIN), Cause::NameLookupFailed);
  EXPECT_EQ(lookup_cause(EAI_SERVICE), std::nullopt);
}

}  // namespace
}  // namespace quorl::util
