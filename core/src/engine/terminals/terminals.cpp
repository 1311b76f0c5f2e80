/*
 * Keeps a channel's open terminals by session id and turns their reports into page events. A
 * caller reserves a Slot, opens the terminal, then passes shell, task and Slot to add; later calls
 * reach the terminal by its id. Output flows the other way, through the terminal_events sink,
 * which counts it in the Pace before sending it. The page's acknowledgements come back through
 * drawn to that same Pace, so both sides must share one object.
 */
#include "engine/terminals/terminals.hpp"

#include <type_traits>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "engine/terminals/events.hpp"
#include "terminals/pty.hpp"
#include "ssh/shell.hpp"

namespace quorl::engine::terminals {

namespace {
constexpr std::string_view kGone = "сессия закрыта";
}  // namespace

SshTerminal::SshTerminal(std::unique_ptr<ssh::Shell> shell, std::shared_ptr<Pace> pace)
    : shell_(std::move(shell)), pace_(std::move(pace)) {}
// Defined here because the header only forward-declares ssh::Shell, and unique_ptr needs the
// complete type to delete it.
SshTerminal::~SshTerminal() = default;
Status SshTerminal::input(std::string bytes) { return shell_->input(std::move(bytes)); }
Status SshTerminal::resize(std::uint16_t cols, std::uint16_t rows) { return shell_->resize(cols, rows); }
std::optional<std::string> SshTerminal::host_id() const { return shell_->host_id(); }
std::shared_ptr<ssh::Client> SshTerminal::client() const { return shell_->client(); }
void SshTerminal::drawn(std::uint64_t bytes) {
  // Without a Pace, the constructor's default, acknowledgements have no effect.
  if (pace_) pace_->drawn(bytes);
}

LocalTerminal::LocalTerminal(std::unique_ptr<quorl::terminals::PtySession> session, std::shared_ptr<Pace> pace)
    : session_(std::move(session)), pace_(std::move(pace)) {}
LocalTerminal::~LocalTerminal() = default;
Status LocalTerminal::input(std::string bytes) { return session_->input(std::move(bytes)); }
Status LocalTerminal::resize(std::uint16_t cols, std::uint16_t rows) { return session_->resize(cols, rows); }
void LocalTerminal::drawn(std::uint64_t bytes) {
  if (pace_) pace_->drawn(bytes);
}

ssh::term::EventSink terminal_events(std::string session_id, EventSink events, task::Event::Raiser ended,
                                std::shared_ptr<Pace> pace) {
  return [session_id = std::move(session_id), events = std::move(events), ended,
          pace = std::move(pace)](ssh::term::Event report) {
    std::visit(
        [&](auto& r) {
          using T = std::decay_t<decltype(r)>;
          if constexpr (std::is_same_v<T, ssh::term::Output>) {
            // Counted before the event goes out, because Pace caps an acknowledgement at what was
            // sent. If the page acknowledged 100 bytes before they were counted, the 100 would be
            // lost and those bytes would look undrawn from then on. The count is of raw bytes, not
            // of the longer base64 text.
            if (pace) pace->sent(r.bytes.size());
            if (events) events(shell_data_json(session_id, r.bytes));
          } else if constexpr (std::is_same_v<T, ssh::term::Exit>) {
            if (events) events(to_json(event::ShellExit{session_id, r.code}));
          } else {
            if (events)
              events(to_json(event::SessionState{session_id, event::SessionStateKind::Closed, {}}));
            // Raised last, and even with no listener: it wakes the task holding the terminal,
            // which then lets go of it, so the closed event is already handed over by then.
            ended();
          }
        },
        report);
  };
}

Result<Part::Slot> Part::reserve(unsigned cap) {
  // A failed exchange reloads `now`, so the cap is checked again on each round. With a cap of 8
  // and 7 taken, two callers may both read 7; one makes it 8, the other then sees 8 and is
  // refused.
  unsigned now = count_->load();
  do {
    if (now >= cap) {
      return fail(fmt::format("Слишком много терминалов: на одном соединении открыто не больше {}", cap));
    }
  } while (!count_->compare_exchange_weak(now, now + 1));
  // The Slot now owns the place just counted: if the opening fails later, dropping it gives the
  // place back.
  return Slot(count_);
}

void Part::add(std::string session_id, std::shared_ptr<Shell> shell, task::Task life, Slot slot) {
  // The terminal this id named before, if any, ends here, outside the lock.
  auto replaced = open_.insert(std::move(session_id),
                               Open{std::move(shell), std::move(life), std::move(slot)});
}

// `closed` keeps the entry until the function ends, so the terminal is torn down after take has
// returned.
void Part::remove(const std::string& session_id) { auto closed = open_.take(session_id); }

// Two results are nested: an empty `done` means an unknown id, while `*done` is the terminal's own
// answer, which may itself be a failure.
Status Part::input(const std::string& session_id, std::string bytes) {
  auto done = open_.find(session_id, [&](const Open& o) { return o.shell->input(std::move(bytes)); });
  if (!done) return fail(std::string(kGone));
  return *done;
}

Status Part::resize(const std::string& session_id, std::uint16_t cols, std::uint16_t rows) {
  auto done = open_.find(session_id, [&](const Open& o) { return o.shell->resize(cols, rows); });
  if (!done) return fail(std::string(kGone));
  return *done;
}

// The lookup's result is ignored on purpose, since an acknowledgement may arrive after its
// terminal was closed.
void Part::drawn(const std::string& session_id, std::uint64_t bytes) {
  open_.find(session_id, [&](const Open& o) { o.shell->drawn(bytes); });
}

Result<std::string> Part::host(const std::string& session_id) const {
  auto host = open_.find(session_id, [](const Open& o) { return o.shell->host_id().value_or("local"); });
  if (!host) return fail(std::string(kGone));
  return *host;
}

// The outer result tells whether the id is known, the inner one whether a live SSH connection
// stands behind it. The caller gets a shared_ptr, so a history request can finish on the
// connection even if the terminal is removed meanwhile.
Result<std::shared_ptr<ssh::Client>> Part::remote(const std::string& session_id) const {
  auto found = open_.find(session_id, [](const Open& o) -> Result<std::shared_ptr<ssh::Client>> {
    auto* remote = dynamic_cast<const SshTerminal*>(o.shell.get());
    if (remote == nullptr) return fail("это оболочка своей машины, сервера за ней нет");
    auto client = remote->client();
    if (!client) return fail("сессия уже закрыта");
    return client;
  });
  if (!found) return fail(std::string(kGone));
  return *found;
}

}  // namespace quorl::engine::terminals
