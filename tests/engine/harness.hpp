#pragma once
// An engine in one process for tests: a real store in a temporary folder, a Core over
// it, and channels whose requests run through the same path the server uses.
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "engine/channel.hpp"
#include "engine/conn.hpp"
#include "engine/core.hpp"
#include "engine/dispatch.hpp"
#include "json/json.hpp"
#include "util/error.hpp"

namespace quorl::engine::testing {

// A fresh folder under the system's temporary folder, removed with its contents.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

struct CoreOptions {
  bool local = true;
  bool ensure_user = true;
};

class Harness;

// One channel: a Conn and the requests made on it.
class Client {
 public:
  // Runs one request to its end and gives its one answer.
  Result<json::Value> call(std::string_view method, json::Value params = nullptr);
  // The same for a request written as JSON text ("null" when empty).
  Result<json::Value> call_text(std::string_view method, std::string_view params_json);
  // The answer's error text ("" for a value): what the reply's message would carry.
  std::string error_of(std::string_view method, std::string_view params_json);
  // The value of a call that must succeed (the test fails otherwise).
  json::Value ok(std::string_view method, std::string_view params_json = "null");

  const std::shared_ptr<Conn>& conn() const { return conn_; }
  std::vector<json::Value> events() const;

 private:
  friend class Harness;
  Client(Harness& harness, std::shared_ptr<Conn> conn, const MethodTable* table);
  Harness& harness_;
  std::shared_ptr<Conn> conn_;
  std::shared_ptr<Channel> channel_;
  std::shared_ptr<std::mutex> events_lock_;
  std::shared_ptr<std::vector<json::Value>> events_;
};

class Harness {
 public:
  explicit Harness(CoreOptions options = {});
  ~Harness();

  Core& core() { return *core_; }
  const std::shared_ptr<Core>& shared_core() { return core_; }
  boost::asio::io_context& io() { return io_; }
  const std::filesystem::path& dir() const { return dir_.path(); }

  // A new channel; `table` replaces the method table (null: every method).
  Client client(const MethodTable* table = nullptr);

  // A user made straight in the store, with a channel signed in as that user.
  Client signed_in(std::string_view username = "ann", std::string_view password = "pw-ann");

 private:
  TempDir dir_;
  boost::asio::io_context io_;
  std::shared_ptr<Core> core_;
};

// Parses JSON text; the test fails on a bad text.
json::Value J(std::string_view text);

}  // namespace quorl::engine::testing
