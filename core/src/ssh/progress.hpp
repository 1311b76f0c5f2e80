#pragma once
// The reporter of one connection attempt's stages. The engine builds it from the page's
// trace id (each stage becomes an "ssh.trace" event); without one it is silent.
#include <functional>
#include <string>
#include <string_view>

namespace quorl::ssh {

class Progress {
 public:
  using Sink = std::function<void(std::string stage)>;

  Progress() = default;  // silent
  // A reporter that hands every stage to `sink`; an empty sink makes it silent.
  static Progress to(Sink sink) {
    Progress p;
    p.sink_ = std::move(sink);
    return p;
  }

  // Never fails and never waits (the sink only queues).
  void say(std::string_view stage) const {
    if (sink_) sink_(std::string(stage));
  }
  void say_string(std::string stage) const {
    if (sink_) sink_(std::move(stage));
  }
  bool silent() const { return !sink_; }

 private:
  Sink sink_;
};

}  // namespace quorl::ssh
