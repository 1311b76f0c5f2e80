/*
 * Turns engine requests into plain blocking calls for tests. A Harness opens a Core over a fresh
 * temporary folder and hands out Clients, which pair a Conn with a channel. Client::call
 * dispatches a request and then drives the harness's io_context on the calling thread until it
 * runs out of work, so the answer is there on return. Events take another way: a sink appends them
 * under a mutex to a list that the Client shares.
 */
#include "harness.hpp"

#include <atomic>
#include <random>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "engine/engine.hpp"
#include "store/store.hpp"

namespace quorl::engine::testing {

TempDir::TempDir() {
  std::random_device rd;
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto candidate = std::filesystem::temp_directory_path() / fmt::format("quorl-engine-{:016x}", std::uint64_t{rd()} << 32 | rd());
    std::error_code ec;
    // create_directory gives false without an error when the folder already exists, so only a
    // folder made here is taken, and later removed, as this object's own.
    if (std::filesystem::create_directory(candidate, ec)) {
      path_ = candidate;
      return;
    }
  }
  throw std::runtime_error("no temporary folder");
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

json::Value J(std::string_view text) {
  auto value = json::parse(text.empty() ? std::string_view("null") : text);
  if (!value) {
    ADD_FAILURE() << "bad JSON in test: " << text << ": " << value.error().text();
    return nullptr;
  }
  return std::move(*value);
}

Client::Client(Harness& harness, std::shared_ptr<Conn> conn, const MethodTable* table)
    : harness_(harness),
      conn_(std::move(conn)),
      channel_(make_channel(conn_, harness.io(), table)),
      events_lock_(std::make_shared<std::mutex>()),
      events_(std::make_shared<std::vector<json::Value>>()) {}

Result<json::Value> Client::call(std::string_view method, json::Value params) {
  std::optional<Result<json::Value>> answer;
  int answers = 0;
  channel_->dispatch(std::string(method), std::move(params), [&](Result<json::Value> r) {
    ++answers;
    answer = std::move(r);
  });
  // run() leaves the io_context stopped once it is out of work; without restart() a second call on
  // this harness would return at once with no answer.
  harness_.io().restart();
  harness_.io().run();
  EXPECT_EQ(answers, 1) << "a request must get exactly one answer: " << method;
  if (!answer) return fail("no answer");
  // A reply written straight to text reaches the tests as the page reads it.
  if (*answer)
    if (auto text = json::prewritten_text(**answer)) return json::parse(*text);
  return std::move(*answer);
}

Result<json::Value> Client::call_text(std::string_view method, std::string_view params_json) {
  return call(method, J(params_json));
}

std::string Client::error_of(std::string_view method, std::string_view params_json) {
  auto r = call_text(method, params_json);
  return r ? std::string() : r.error().text();
}

json::Value Client::ok(std::string_view method, std::string_view params_json) {
  auto r = call_text(method, params_json);
  EXPECT_TRUE(r.has_value()) << method << " " << params_json << " failed: " << (r ? "" : r.error().text());
  return r ? std::move(*r) : json::Value(nullptr);
}

std::vector<json::Value> Client::events() const {
  std::lock_guard lock(*events_lock_);
  return *events_;
}

Harness::Harness(CoreOptions options) {
  auto core = Core::open(dir_.path(), options.local, options.ensure_user);
  // dir_ is already built at this point, so its destructor still removes the folder when this
  // throws.
  if (!core) throw std::runtime_error("Core::open: " + core.error().text());
  core_ = std::move(*core);
}

Harness::~Harness() = default;

Client Harness::client(const MethodTable* table) {
  auto lock = std::make_shared<std::mutex>();
  auto events = std::make_shared<std::vector<json::Value>>();
  EventSink sink = [lock, events](json::Value event) {
    std::lock_guard guard(*lock);
    events->push_back(std::move(event));
  };
  Client c(*this, Conn::create(core_, std::move(sink)), table);
  // The sink holds copies of these two pointers; putting them in place of the pair the constructor
  // made is what lets events() see what the sink writes.
  c.events_lock_ = std::move(lock);
  c.events_ = std::move(events);
  return c;
}

Client Harness::signed_in(std::string_view username, std::string_view password) {
  auto user = core_->store().users().create(username, password);
  if (!user) throw std::runtime_error("create_user: " + user.error().text());
  Client c = client();
  c.conn()->set_user(*user);
  return c;
}

}  // namespace quorl::engine::testing
