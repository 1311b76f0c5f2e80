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
      {ECHILD, std::strerror(ECHILD)},
      {99999, std::strerror(99999)},
  };
  for (const auto& c : cases) EXPECT_EQ(errno_text(c.code), c.want) << c.code;
}

// Every error number that opening, writing, placing or looking at a file here can give
// (and the local side of a transfer or save over SFTP), in the person's words.
TEST(SystemText, EveryFailureOfAFileWriteReadsInRussian) {
  struct Case {
    int code;
    const char* want;
  };
  const Case cases[] = {
      {EACCES, "доступ запрещён"},
      {EPERM, "операция не разрешена"},
      {ENOENT, "нет такого файла или каталога"},
      {ENOTDIR, "это не каталог"},
      {EISDIR, "это каталог"},
      {EEXIST, "файл уже существует"},
      {ENOTEMPTY, "каталог не пуст"},
      {ELOOP, "слишком много уровней символических ссылок"},
      {ENAMETOOLONG, "слишком длинное имя файла"},
      {EROFS, "файловая система только для чтения"},
      {ENOSPC, "нет места на диске"},
      {EDQUOT, "превышена дисковая квота"},
      {EFBIG, "файл слишком велик"},
      {ETXTBSY, "файл занят: это выполняющаяся программа"},
      {EMLINK, "слишком много ссылок"},
      {EXDEV, "это другая файловая система"},
      {EBUSY, "устройство или ресурс занят"},
      {ENXIO, "нет такого устройства"},
      {ENODEV, "нет такого устройства"},
      {EOVERFLOW, "значение слишком велико"},
      {EIO, "ошибка ввода-вывода"},
      {EMFILE, "слишком много открытых файлов"},
      {ENFILE, "слишком много открытых файлов в системе"},
      {ENOMEM, "не хватает памяти"},
      {EINVAL, "недопустимый аргумент"},
      {EAGAIN, "ресурс временно недоступен"},
      {EINTR, "вызов прерван"},
      {EBADF, "неверный дескриптор файла"},
      {ESTALE, "файл на сетевом диске больше недоступен"},
      {EOPNOTSUPP, "операция не поддерживается"},
      {ECANCELED, "операция отменена"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(errno_text(c.code), c.want) << std::strerror(c.code);
    // A server that puts the system's words into its status is read the same way.
    EXPECT_EQ(library_text(std::strerror(c.code)), c.want) << std::strerror(c.code);
  }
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
      // A channel the server would not open: the protocol's reason, and the server's
      // words where the table knows them.
      {"Channel opening failure: channel 2 error (2) Connection refused",
       "сервер не смог подключиться к цели: в подключении отказано"},
      {"Channel opening failure: channel 0 error (1) open failed", "сервер запретил этот канал"},
      {"Channel opening failure: channel 5 error (4) no more sessions", "серверу не хватает ресурсов"},
      {"Channel opening failure: channel 5 error (77) whatever", "сервер не открыл канал"},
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
