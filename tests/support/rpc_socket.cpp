// Requests by id over one /rpc socket; no Beast here, only the client of ws_client.cpp.
#include <gtest/gtest.h>

#include <stdexcept>

#include "support/rpc_client.hpp"
#include "util/base64.hpp"
#include "util/bytes.hpp"

namespace quorl::test {
namespace {

std::string str(const json::Value& v) { return std::string(v.as_string()); }

}  // namespace

RpcSocket::RpcSocket(std::uint16_t port, std::optional<std::string> token) {
  std::string target = "/rpc";
  if (token) target += "?token=" + *token;
  const auto res = ws_.open(port, target);
  // A refusal comes back from open() as an ordinary status, so it is turned into an exception
  // here.
  if (res.status != 101) {
    throw std::runtime_error("/rpc refused the socket: " + std::to_string(res.status) + " " + res.body);
  }
}

RpcSocket::~RpcSocket() = default;

std::uint64_t RpcSocket::send(std::string_view method, json::Value params) {
  // Ids start at 1 and are not reused on this socket, which lets replies_ be keyed by them.
  const std::uint64_t id = ++last_id_;
  json::Object frame;
  frame["id"] = id;
  frame["method"] = method;
  frame["params"] = std::move(params);
  ws_.send_text(json::write(frame));
  return id;
}

Answer RpcSocket::call(std::string_view method, json::Value params) {
  return await_reply(send(method, std::move(params)), method);
}

json::Value RpcSocket::ok(std::string_view method, json::Value params) {
  auto a = call(method, std::move(params));
  // Does not end the test: after a failed call the caller gets the default result.
  EXPECT_TRUE(a.ok) << method << ": " << a.message;
  return a.result;
}

Answer RpcSocket::answer(std::uint64_t id) { return await_reply(id, "request " + std::to_string(id)); }

// Looks among the kept replies before each read, because the reply may have come while another was
// awaited. With requests 1 and 2 sent, answer(2) may read and keep reply 1 first, and answer(1)
// then returns without reading. A reply is erased when handed out, so asking for the same id twice
// waits in vain and fails the test. The time limit holds for each frame, so a steady flow of
// events can stretch the whole wait beyond it.
Answer RpcSocket::await_reply(std::uint64_t id, std::string_view what) {
  for (;;) {
    if (auto it = replies_.find(id); it != replies_.end()) {
      Answer a = std::move(it->second);
      replies_.erase(it);
      return a;
    }
    auto text = read_frame();
    if (!text) {
      ADD_FAILURE() << "no reply to " << what;
      return {};
    }
    if (keep(*text) == Frame::Unreadable) {
      ADD_FAILURE() << "unreadable frame " << *text;
      return {};
    }
  }
}

bool RpcSocket::wait_until(const std::function<bool()>& done) {
  // Asked before the first read, so a condition that already holds costs no wait.
  while (!done()) {
    auto text = read_frame();
    if (!text) return false;
    keep(*text);
  }
  return true;
}

bool RpcSocket::wait_output(const std::string& session, const std::string& needle) {
  // Searches all the output gathered so far: a needle split over two events is found, and so is
  // one printed before this call.
  return wait_until([&] { return output_[session].find(needle) != std::string::npos; });
}

bool RpcSocket::wait_closed(const std::string& session) {
  // Only session.state marks a session here; a shell.exit alone does not end the wait.
  return wait_until([&] { return closed_.contains(session); });
}

std::optional<Event> RpcSocket::next_event(std::chrono::milliseconds limit) {
  // One deadline covers all the reads, as replies and other frames use up the time too: with a
  // limit of 500 ms, a reply after 200 ms leaves about 300 ms for the event.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (taken_ == events_.size()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    auto text = read_frame(left);
    if (!text) return std::nullopt;
    keep(*text);
  }
  // Only the index moves on; the event stays in events_, so events() still lists it.
  return events_[taken_++];
}

std::vector<std::string> RpcSocket::ending(const std::string& session) const {
  std::vector<std::string> out;
  for (const auto& [sid, text] : endings_)
    if (sid == session) out.push_back(text);
  return out;
}

std::vector<std::string> RpcSocket::stages(const std::string& trace) const {
  std::vector<std::string> out;
  for (const auto& [tid, stage] : traces_)
    if (tid == trace) out.push_back(stage);
  return out;
}

void RpcSocket::close() { ws_.close(); }

std::optional<std::string> RpcSocket::read_frame(std::chrono::milliseconds limit) { return ws_.read_for(limit); }

RpcSocket::Frame RpcSocket::keep(const std::string& text) {
  auto value = json::parse(text);
  if (!value || !value->is_object()) return Frame::Unreadable;
  const auto& obj = value->as_object();
  if (obj.contains("event")) {
    // Leaves obj pointing into a moved value, so nothing after this may use it.
    keep_event(text, std::move(*value));
    return Frame::Event;
  }
  Answer a;
  a.ok = obj.at("ok").as_bool();
  if (a.ok) {
    a.result = obj.at("result");
  } else {
    a.code = str(obj.at("error").at("code"));
    a.message = str(obj.at("error").at("message"));
  }
  replies_[obj.at("id").to_number<std::uint64_t>()] = std::move(a);
  return Frame::Reply;
}

void RpcSocket::keep_event(const std::string& text, json::Value value) {
  const auto& e = value.as_object();
  const std::string name = str(e.at("event"));
  if (name == "shell.data") {
    auto bytes = util::decode_base64(str(e.at("data")));
    // Bad base64 fails the test but the event is still kept below.
    EXPECT_TRUE(bytes) << text;
    if (bytes) output_[str(e.at("sessionId"))] += std::string(as_text(*bytes));
  } else if (name == "ssh.trace") {
    traces_.emplace_back(str(e.at("traceId")), str(e.at("stage")));
  } else if (name == "shell.exit" || name == "session.state") {
    const std::string sid = str(e.at("sessionId"));
    endings_.emplace_back(sid, text);
    if (name == "session.state") closed_.insert({sid, true});
  }
  // Must stay last, because e refers into value until it is moved away.
  events_.push_back(Event{std::move(value), text});
}

}  // namespace quorl::test
