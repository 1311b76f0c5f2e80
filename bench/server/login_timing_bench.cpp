// Whether auth.login tells existing user names from unknown ones by its time: a real core
// on loopback with N accounts; one wrong password for each existing name and for as many
// unknown names is sent in turns over one /rpc socket (each name once, so the login guard
// never locks one), and the medians of the two and their ratio are printed. Known and
// unknown should stay within 2x of each other.
//   login_timing_bench [samples]   (default 30 of each)
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "json/json.hpp"
#include "server.hpp"
#include "store/store.hpp"
#include "support/rpc_client.hpp"

namespace {

using namespace quorl;
using Clock = std::chrono::steady_clock;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

json::Value credentials(const std::string& name, const std::string& password) {
  json::Object o;
  o["username"] = name;
  o["password"] = password;
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  const int samples = argc > 1 ? std::max(4, std::atoi(argv[1])) : 30;
  const auto data = std::filesystem::temp_directory_path() / ("quorl-login-bench-" + std::to_string(::getpid()));
  int rc = 0;
  {
    auto store = store::Store::open(data);
    if (!store) {
      std::fprintf(stderr, "store: %s\n", store.error().text().c_str());
      return 1;
    }
    for (int i = 0; i < samples; ++i) {
      if (!(*store)->users().create("user" + std::to_string(i), "right-password")) return 1;
    }
  }
  {
    server::ServerConfig config;
    config.data_dir = data;
    config.token = Secret(std::string("bench"));
    auto core = server::start(std::move(config));
    if (!core) {
      std::fprintf(stderr, "start: %s\n", core.error().text().c_str());
      return 1;
    }
    test::RpcSocket rpc(core->port(), std::string("bench"));
    auto time_one = [&](const std::string& name) {
      const auto began = Clock::now();
      auto answer = rpc.call("auth.login", credentials(name, "wrong-password"));
      const std::chrono::duration<double, std::milli> took = Clock::now() - began;
      if (answer.ok || answer.message != "Неверное имя пользователя или пароль") {
        std::fprintf(stderr, "unexpected answer for %s: %s\n", name.c_str(), answer.message.c_str());
        rc = 1;
      }
      return took.count();
    };
    // One unknown name first, so a one-time set-up cost never lands in a sample.
    time_one("warm-up");
    std::vector<double> known, unknown;
    for (int i = 0; i < samples; ++i) {
      known.push_back(time_one("user" + std::to_string(i)));
      unknown.push_back(time_one("nobody" + std::to_string(i)));
    }
    const double k = median(known), u = median(unknown);
    const double ratio = std::max(k, u) / std::min(k, u);
    std::printf("auth.login, wrong password, median of %d: existing name %.2f ms, unknown name %.2f ms, ratio %.2f (%s)\n",
                samples, k, u, ratio, ratio <= 2.0 ? "within 2x" : "NOT within 2x");
  }
  std::filesystem::remove_all(data);
  return rc;
}
