// The server over the real engine: a fresh data folder, the /rpc socket, and the login
// guard that auth.login shares with the server.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/engine.hpp"
#include "fixtures/process.hpp"
#include "json/json.hpp"
#include "server.hpp"
#include "support/rpc_client.hpp"

namespace quorl::server {
namespace {

// Runs the server two ways, inside the test through start() or serve() and as the spawned
// quorl-server program, and talks to it over WebSockets on /rpc. The fixture gives a test its own
// data folder and one client; a test starts a server on that folder, opens the socket with the
// token in the query, and only then exchanges JSON frames. The spawned tests instead learn what
// they need from the program's output through a pipe, then check its exit status.
struct RealEngine : ::testing::Test {
  // The process id and the test name keep tests from sharing a database, even when several test
  // processes run at once. Only the path is built here; the folder itself is not created.
  std::filesystem::path data = std::filesystem::temp_directory_path() /
                               ("quorl-start-" + std::to_string(::getpid()) + "-" +
                                ::testing::UnitTest::GetInstance()->current_test_info()->name());
  test::WsClient ws;

  // Runs after the test body's locals are gone, so a server started in the body is destroyed
  // before its folder is removed. A path that does not exist is no error for remove_all.
  void TearDown() override { std::filesystem::remove_all(data); }

  // Takes the next frame as the answer without comparing ids, so requests must go one at a time.
  // With no reply it records a failure and returns an empty string, which the callers' searches
  // then fail on too.
  std::string call(const std::string& frame) {
    ws.send_text(frame);
    auto reply = ws.read_for(test::kPatience);
    EXPECT_TRUE(reply) << "no reply to " << frame;
    return reply.value_or("");
  }
};

TEST_F(RealEngine, ServesRequestsAndCountsSignInMissesInTheSharedGuard) {
  ServerConfig config;
  config.data_dir = data;
  config.token = Secret(std::string("core-token"));
  auto server = start(std::move(config));
  ASSERT_TRUE(server.has_value()) << server.error().text();
  ASSERT_NE(server->port(), 0);

  ASSERT_EQ(ws.open(server->port(), "/rpc?token=core-token").status, 101);

  EXPECT_NE(call(R"({"id":1,"method":"auth.status"})").find(R"("id":1,"ok":true)"), std::string::npos);
  // The whole text is compared, so the order of the keys counts as well.
  EXPECT_EQ(call(R"({"id":2,"method":"hosts.List"})"),
            R"({"error":{"code":"error","message":"неизвестный метод hosts.List"},"id":2,"ok":false})");

  // Five misses under spellings of one name lock it, whatever the password next time.
  const char* names[] = {"ann", "Ann", " ANN", "ann\\t", "aNn"};  // "\\t" is a JSON tab
  for (const char* name : names) {
    // The name is pasted into the JSON unescaped, which is why the tab has to be written as an
    // escape.
    auto reply = call(std::string(R"({"id":3,"method":"auth.login","params":{"username":")") + name +
                      R"(","password":"wrong"}})");
    EXPECT_NE(reply.find(R"("ok":false)"), std::string::npos) << reply;
    // The fifth miss starts the lock but is itself still answered as a plain miss; the sixth
    // attempt is the first to be told of it.
    EXPECT_EQ(reply.find("Слишком много попыток"), std::string::npos) << reply;
  }
  auto locked = call(R"({"id":4,"method":"auth.login","params":{"username":"ann","password":"wrong"}})");
  // Matched only up to the remaining time, which depends on the moment of the call.
  EXPECT_NE(locked.find(R"("message":"Слишком много попыток, ещё )"), std::string::npos) << locked;
  ws.close();

  // Stopped, it refuses connections at once, while the Server object still exists.
  const auto port = server->port();
  server->stop();
  EXPECT_FALSE(fixtures::port_open(port));
}

// Reads one line from a pipe.
std::string line_of(int fd) {
  // One byte at a time, so nothing after the newline is taken from the pipe and a second call gets
  // the second line. End of file also ends the line, leaving it partial or empty.
  std::string line;
  char c;
  while (::read(fd, &c, 1) == 1 && c != '\n') line += c;
  return line;
}

// Reads a pipe to its end: the writer has closed it (it ended). A pipe closed before then
// would end a writer that had more to say with SIGPIPE instead of its own exit status.
std::string all_of(int fd) {
  std::string text;
  char buf[4096];
  for (;;) {
    const auto n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      text.append(buf, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      // A read interrupted by a signal is tried again; any other error ends the text as end of
      // file does.
      return text;
    }
  }
}

TEST_F(RealEngine, TheProgramPrintsItsAddressAndADrawnTokenAndEndsOnSigterm) {
  const char* bin = std::getenv("QUORL_BINARY_DIR");
  ASSERT_NE(bin, nullptr);
  const auto program = std::filesystem::path(bin) / "bin" / "quorl-server";
  ASSERT_TRUE(std::filesystem::exists(program));

  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // In the child, standard output becomes the pipe's write end, and then the child's copy of the
  // read end is closed.
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  // Port 0 lets the system pick a free port, so the real one has to be read from the first line
  // printed.
  std::vector<std::string> args{program.string(), "--data", data.string(), "--addr", "127.0.0.1:0"};
  std::vector<char*> argv;
  // argv points into the strings of args, so args must stay unchanged until the spawn; the null
  // pointer marks the end of the list.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);

  // These reads block until the program prints. The parent's write end is closed by now, so a
  // program that dies early gives end of file instead of a hang.
  const auto listening = line_of(out[0]);
  const auto token = line_of(out[0]);
  // The pipe stays open while the program runs: whatever else it prints must not end it.
  ASSERT_EQ(listening.rfind("listening on 127.0.0.1:", 0), 0u) << listening;
  // Searching backwards from position 0 can match only there, which makes this a prefix test.
  ASSERT_EQ(token.rfind("token ", 0), 0u) << token;
  EXPECT_EQ(token.size(), 6u + 64u);
  const auto port = static_cast<std::uint16_t>(std::stoi(listening.substr(listening.rfind(':') + 1)));

  ASSERT_EQ(ws.open(port, "/rpc?token=" + token.substr(6)).status, 101);
  EXPECT_NE(call(R"({"id":1,"method":"auth.status"})").find(R"("ok":true)"), std::string::npos);
  // The database, its side files and the log are the owner's only.
  for (const char* name : {"quorl.db", "quorl.db-wal", "quorl.db-shm", "orvanel.log"}) {
    // Looked at while the program runs, because SQLite normally removes the -wal and -shm files
    // when the last connection closes.
    struct stat st {};
    ASSERT_EQ(::stat((data / name).c_str(), &st), 0) << name;
    // The mask drops the file type, which st_mode also carries.
    EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
  }
  ws.close();

  ::kill(pid, SIGTERM);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ::close(out[0]);
  // WIFEXITED is false for a process killed by the signal itself, so the program has to catch
  // SIGTERM and exit with 0.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_TRUE(std::filesystem::exists(data / "orvanel.log"));
}

TEST_F(RealEngine, ATokenlessCoreThatSignsEveryoneInAsTheLocalUserIsRefusedAtStart) {
  const char* bin = std::getenv("QUORL_BINARY_DIR");
  ASSERT_NE(bin, nullptr);
  const auto program = std::filesystem::path(bin) / "bin" / "quorl-server";
  int err[2];
  ASSERT_EQ(::pipe(err), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Standard error is captured this time, as the refusal is expected there.
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  posix_spawn_file_actions_addclose(&actions, err[0]);
  std::vector<std::string> args{program.string(), "--data",  data.string(),   "--addr",
                                "127.0.0.1:0",    "--local", "--ensure-user", "--no-token"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(err[1]);
  // The refusal comes with the usage after it, in several writes.
  const auto said = all_of(err[0]);
  ::close(err[0]);
  // Waiting comes after the pipe is drained: a program blocked on a full pipe could not exit.
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << status;
  EXPECT_EQ(said.substr(0, said.find('\n')),
            "quorl-server: --no-token with --local and --ensure-user would let any web page run commands as this "
            "user; drop --no-token (a token is drawn and printed) or --ensure-user");
  EXPECT_NE(said.find("usage: quorl-server"), std::string::npos) << said;
}

TEST_F(RealEngine, FortyWrongPasswordsAtOnceGetFiveCheckedAndTheRestRefused) {
  ServerConfig config;
  config.data_dir = data;
  config.token = Secret(std::string("t"));
  auto server = start(std::move(config));
  ASSERT_TRUE(server.has_value()) << server.error().text();
  std::vector<std::unique_ptr<test::WsClient>> sockets;
  for (int i = 0; i < 40; ++i) {
    sockets.push_back(std::make_unique<test::WsClient>());
    ASSERT_EQ(sockets.back()->open(server->port(), "/rpc?token=t").status, 101);
  }
  // All forty are sent before any reply is read, so attempts overlap. A guard that counted only
  // finished misses could let more than five through before the first was recorded.
  for (auto& s : sockets) s->send_text(R"({"id":1,"method":"auth.login","params":{"username":"ann","password":"x"}})");
  int checked = 0, refused = 0;
  for (auto& s : sockets) {
    auto reply = s->read_for(test::kPatience);
    ASSERT_TRUE(reply);
    // A reply of neither kind adds to neither count, so the totals of 5 and 35 also show that all
    // forty answers were of these two kinds.
    if (reply->find("Слишком много попыток") != std::string::npos) {
      ++refused;
    } else if (reply->find("Неверное имя пользователя или пароль") != std::string::npos) {
      ++checked;
    }
  }
  EXPECT_EQ(checked, 5);
  EXPECT_EQ(refused, 35);
}

TEST_F(RealEngine, AConnectionHoldsAtMostTheCapOfTerminalsAndAClosedOneGivesItsPlaceBack) {
  ServerConfig config;
  config.data_dir = data;
  config.token = Secret(std::string("t"));
  // serve() takes a function that builds the engine, which lets the test lower the cap before any
  // connection exists.
  auto server = serve(std::move(config), [&](boost::asio::io_context& io, std::shared_ptr<Guard>)
                                              -> Result<std::shared_ptr<engine::Engine>> {
    auto core = QTRY(engine::Core::open(data, /*local=*/true, /*ensure_user=*/true));
    // This is a copy; the new cap takes effect through set_limits.
    auto limits = core->limits();
    limits.terminals_per_connection = 2;
    core->set_limits(limits);
    return engine::make_engine(std::move(core), io);
  });
  ASSERT_TRUE(server.has_value()) << server.error().text();
  json::Object size;
  size["cols"] = 80;
  size["rows"] = 24;
  test::RpcSocket rpc(server->port(), std::string("t"));
  const auto first = rpc.ok("shell.open", size);
  rpc.ok("shell.open", size);
  // The third open meets the cap of 2, and the message must name that number.
  auto refused = rpc.call("shell.open", size);
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.message, "Слишком много терминалов: на одном соединении открыто не больше 2");
  json::Object closing;
  closing["sessionId"] = first.at("sessionId");
  rpc.ok("shell.close", closing);
  rpc.ok("shell.open", size);
  // Another connection has places of its own.
  test::RpcSocket other(server->port(), std::string("t"));
  // The first connection is full again at this point, so success here shows that the cap is
  // counted per connection.
  other.ok("shell.open", size);
}

}  // namespace
}  // namespace quorl::server
