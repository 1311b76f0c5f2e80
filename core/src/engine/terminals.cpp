/*
 * Turns a terminal's reports into JSON events for the page and looks up the SSH client behind a
 * session id. The sink owns its session id and callback, so it can outlive the call that made it;
 * the lookup reads the shell map under its lock.
 */
#include "engine/terminals.hpp"

#include <mutex>
#include <type_traits>
#include <utility>
#include <variant>

#include "rpc/events.hpp"

namespace quorl::engine {

term::EventSink terminal_events(std::string session_id, EventSink events) {
  return [session_id = std::move(session_id), events = std::move(events)](term::Event report) {
    if (!events) return;
    std::visit(
        [&](auto& r) {
          using T = std::decay_t<decltype(r)>;
          if constexpr (std::is_same_v<T, term::Output>) {
            events(model::to_json(model::shell_data(session_id, r.bytes)));
          } else if constexpr (std::is_same_v<T, term::Exit>) {
            events(model::to_json(model::event::ShellExit{session_id, r.code}));
          } else {
            // Any report that is neither output nor exit lands here and closes the session, as
            // would a kind added to the variant later.
            events(model::to_json(model::event::SessionState{session_id, model::event::SessionStateKind::Closed, {}}));
          }
        },
        report);
  };
}

Result<std::shared_ptr<ssh::Client>> Conn::remote_shell(const std::string& session_id) const {
  // Held until return, so the raw `remote` pointer stays good against others that take this lock;
  // the returned shared_ptr keeps the client alive afterwards.
  std::lock_guard lock(shells_lock_);
  auto it = shells_.find(session_id);
  if (it == shells_.end()) return fail("сессия закрыта");
  auto* remote = dynamic_cast<const SshTerminal*>(it->second.get());
  if (remote == nullptr) return fail("это оболочка своей машины, сервера за ней нет");
  auto client = remote->client();
  if (!client) return fail("сессия уже закрыта");
  return client;
}

}  // namespace quorl::engine
