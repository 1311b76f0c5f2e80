// Terminals: opening an SSH shell on a stored host or the shell of this machine, typing
// into it, resizing and closing it; and the shell history of the machine behind an SSH
// terminal. A terminal's output and end reach the page as events its own thread sends.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/this_coro.hpp>

#include "engine/dial.hpp"
#include "engine/methods.hpp"
#include "engine/replies.hpp"
#include "engine/terminals/events.hpp"
#include "engine/terminals/params.hpp"
#include "engine/terminals/terminals.hpp"
#include "rpc/params.hpp"
#include "ssh/client.hpp"
#include "ssh/exec.hpp"
#include "ssh/progress.hpp"
#include "terminals/pty.hpp"
#include "ssh/remote_history.hpp"
#include "ssh/shell.hpp"
#include "util/base64.hpp"
#include "util/ids.hpp"

namespace quorl::engine::terminals {

namespace {

namespace asio = boost::asio;
using rpc::SessionParam;

constexpr std::uint64_t kHistoryDefault = 500;
constexpr std::uint64_t kHistoryMax = 1000;

// Stages of the dial as "ssh.trace" lines of the page's trace id; silent without one.
ssh::Progress trace_to(const EventSink& events, const std::optional<std::string>& trace_id) {
  if (!trace_id || !events) return {};
  return ssh::Progress::to([events, trace = *trace_id](std::string stage) {
    events(to_json(event::SshTrace{trace, std::move(stage)}));
  });
}

asio::awaitable<Result<std::shared_ptr<Shell>>> open_local(Call& call, const ShellOpen& p, const std::string& id,
                                                           task::Event::Raiser ended) {
  // The machine check comes first: a core elsewhere refuses even a caller not signed in.
  if (!call.core().local()) co_return fail(gate_message(Gate::LocalShell));
  auto user = call.conn->require_user();
  QCO_CHECK(user);
  auto pace = std::make_shared<Pace>(call.conn->backlog());
  // Read where the page's socket is: the thread that types a key then reads its echo.
  asio::any_io_executor reader = call.conn->home();
  if (!reader) reader = co_await asio::this_coro::executor;
  auto session = quorl::terminals::open(id, p.cols, p.rows, std::move(reader),
                                        terminal_events(id, call.conn->events(), std::move(ended), pace), pace);
  QCO_CHECK(session);
  co_return std::make_shared<LocalTerminal>(std::move(*session), std::move(pace));
}

asio::awaitable<Result<std::shared_ptr<Shell>>> open_remote(Call& call, ShellOpen& p, const std::string& id,
                                                            task::Event::Raiser ended) {
  std::optional<OneOffLogin> login;
  if (p.username && p.password) login = OneOffLogin{*p.username, std::move(*p.password)};
  ssh::Progress progress = trace_to(call.conn->events(), p.traceId);
  // The user check is the dialler's own: it reads the host in the channel's scope.
  auto dialling = dial(*call.conn, *p.hostId, progress, std::move(login));
  auto client = co_await std::move(dialling);
  QCO_CHECK(client);
  progress.say("открываю терминал");
  auto opening = ssh::open_shell(*client, p.cols, p.rows);
  auto channel = co_await std::move(opening);
  // On failure the connection closes as `client` goes.
  QCO_CHECK(channel);
  auto pace = std::make_shared<Pace>(call.conn->backlog());
  auto shell = ssh::spawn(id, *p.hostId, *client, std::move(*channel),
                          terminal_events(id, call.conn->events(), std::move(ended), pace), pace);
  co_return std::make_shared<SshTerminal>(std::move(shell), std::move(pace));
}

// The terminal's task: it holds the terminal until the terminal reports its end or the
// task is dropped, and lets go of it then.
asio::awaitable<void> hold(std::shared_ptr<Shell> terminal, task::Event ended) {
  co_await ended.wait();
  terminal.reset();
}

asio::awaitable<Reply> shell_open(Call& call) {
  auto& p = call.rec<ShellOpen>();
  // The place is taken before the slow opening, so shells opened side by side count too.
  auto slot = part(*call.conn).reserve(call.core().limits().terminals_per_connection);
  QCO_CHECK(slot);
  auto id = util::new_id();
  QCO_CHECK(id);
  auto executor = co_await asio::this_coro::executor;
  task::Event ended(executor);
  Result<std::shared_ptr<Shell>> shell{nullptr};
  if (p.hostId) {
    auto opening = open_remote(call, p, *id, ended.raiser());
    shell = co_await std::move(opening);
  } else {
    auto opening = open_local(call, p, *id, ended.raiser());
    shell = co_await std::move(opening);
  }
  QCO_CHECK(shell);
  auto life = task::Task::spawn(executor, hold(*shell, std::move(ended)), "terminal");
  part(*call.conn).add(*id, std::move(*shell), std::move(life), std::move(*slot));
  json::Object out;
  out["sessionId"] = *id;
  co_return out;
}

Reply shell_input(Call& call, ShellInput& p) {
  auto bytes = QTRY(util::decode_base64(p.data));
  QTRY(part(*call.conn).input(p.sessionId, std::string(as_text(bytes))));
  return nullptr;
}

Reply shell_resize(Call& call, ShellResize& p) {
  QTRY(part(*call.conn).resize(p.sessionId, p.cols, p.rows));
  return nullptr;
}

Reply shell_ack(Call& call, ShellAck& p) {
  part(*call.conn).drawn(p.sessionId, p.bytes);
  return nullptr;
}

Reply shell_close(Call& call, SessionParam& p) {
  // The terminal ends as it is let go here; an unknown id changes nothing.
  part(*call.conn).remove(p.sessionId);
  return nullptr;
}

asio::awaitable<Reply> history_remote(Call& call) {
  auto& p = call.rec<HistoryRemote>();
  auto client = part(*call.conn).remote(p.sessionId);
  QCO_CHECK(client);
  const std::uint64_t limit = p.limit ? std::min(*p.limit, kHistoryMax) : kHistoryDefault;
  auto running = ssh::exec(*client, ssh::history::remote_command(limit));
  auto output = co_await std::move(running);
  QCO_CHECK(output);
  co_return form(ssh::history::parse(*output));
}

}  // namespace

void add_methods(MethodTable& table) {
  using enum Gate;
  // shell.open checks the machine and the user after its parameters, by the form it asks for.
  table.add(async_row<ShellOpen, &shell_open>("shell.open", {Params}));
  // Inline: keystrokes and sizes take effect in the order they were sent (engine/channel.hpp).
  table.add(inline_row<ShellInput, &shell_input>("shell.input", {Params}));
  table.add(inline_row<ShellResize, &shell_resize>("shell.resize", {Params}));
  // Inline too: it may let a held terminal go on, which must not wait behind slow work.
  table.add(inline_row<ShellAck, &shell_ack>("shell.ack", {Params}));
  table.add(inline_row<SessionParam, &shell_close>("shell.close", {Params}));
  table.add(async_row<HistoryRemote, &history_remote>("history.remote", {User, Params}));
}

}  // namespace quorl::engine::terminals
