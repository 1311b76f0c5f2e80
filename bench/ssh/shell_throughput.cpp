// Output throughput of an SSH terminal against OpenSSH's own client running the same
// command over the same server, both on loopback. Prints both rates and their ratio.
//   bench_ssh_shell [megabytes]   (default 64)
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <fmt/format.h>

#include "fixtures/ssh_peers.hpp"
#include "ssh/client.hpp"
#include "ssh/shell.hpp"

using namespace quorl;
using Clock = std::chrono::steady_clock;

// Every failure prints its reason and returns 1, while a missing test account counts as a skip and
// returns 0.
int main(int argc, char** argv) {
  long mb = argc > 1 ? std::atol(argv[1]) : 64;
  if (!fixtures::test_user_exists()) {
    std::puts("skipped: the local account qtest is missing (scripts/setup makes it when run as root)");
    return 0;
  }
  fixtures::TempDir dir;
  auto key = fixtures::make_key(dir.path(), "bench", "ed25519");
  if (!key) return std::puts(key.error().text().c_str()), 1;
  fixtures::SshdOptions so;
  so.authorized_keys = {key->public_line};
  auto sshd = fixtures::Sshd::start(so);
  if (!sshd) return std::puts(sshd.error().text().c_str()), 1;
  auto port = (*sshd)->port();
  // The remote shell turns the argument 64 into 67108864 zero bytes and maps each to x. A stream
  // without newlines gives the remote terminal no line ends to rewrite, so both runs carry the
  // same payload.
  auto command = fmt::format("head -c {} /dev/zero | tr '\\0' x", mb * 1024 * 1024);

  // OpenSSH client, output to a pipe read by this process.
  auto t0 = Clock::now();
  // The -T flag asks for no remote terminal. The clock runs from before the process starts until
  // it has exited, so login is part of this time.
  auto ref = fixtures::run({"ssh", "-T", "-i", key->private_path.string(), "-p", std::to_string(port), "-o",
                            "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null", "-o", "LogLevel=ERROR",
                            std::string(fixtures::kTestUser) + "@127.0.0.1", command});
  double ref_s = std::chrono::duration<double>(Clock::now() - t0).count();
  if (!ref || ref->status != 0) return std::puts("ssh -T failed"), 1;
  double ref_bytes = static_cast<double>(ref->out.size());

  // Our terminal.
  boost::asio::io_context io;
  // Without the guard, run() would return at once, because nothing is queued yet when the loop
  // thread starts.
  auto work = boost::asio::make_work_guard(io);
  std::thread loop([&] { io.run(); });
  model::Host host;
  host.id = "bench";
  host.hostname = "127.0.0.1";
  host.port = static_cast<std::uint16_t>(port);
  host.username = fixtures::kTestUser;
  host.authKind = model::AuthKind::Key;
  host.keyPath = key->private_path.string();
  ssh::ConnectOptions opt;
  opt.check_host_key = [](const std::string&, const std::string&) -> Result<bool> { return true; };
  // Both results are declared outside the block because the shell and client end at its closing
  // brace, while the loop thread still runs to serve their teardown.
  double ours_s = 0, ours_bytes = 0;
  {
    // The coroutine runs on the loop thread while get() blocks this one; waiting like this on the
    // loop thread itself would never finish.
    auto client = boost::asio::co_spawn(io, ssh::connect(host, {}, std::nullopt, opt), boost::asio::use_future).get();
    if (!client) return std::puts(client.error().text().c_str()), 1;
    auto ch = boost::asio::co_spawn(io, ssh::open_shell(*client, 200, 50), boost::asio::use_future).get();
    if (!ch) return std::puts(ch.error().text().c_str()), 1;
    std::mutex mu;
    std::condition_variable cv;
    bool closed = false;
    std::size_t bytes = 0;
    // The callback holds references to mu, cv, closed and bytes, so these are declared before the
    // shell and destroyed after it.
    auto shell = ssh::spawn("bench", "bench", *client, std::move(*ch), [&](ssh::term::Event e) {
      std::lock_guard lock(mu);
      if (auto* o = std::get_if<ssh::term::Output>(&e)) bytes += o->bytes.size();
      if (std::holds_alternative<ssh::term::Closed>(e)) closed = true;
      cv.notify_all();
    });
    // The final exit in the typed line ends the remote shell, and the Closed event that follows is
    // what the wait below needs.
    auto t1 = Clock::now();
    (void)shell->input("stty -echo; " + command + "; exit\n");
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return closed; });
    ours_s = std::chrono::duration<double>(Clock::now() - t1).count();
    // The count takes in all Output events, so a prompt or echoed input adds to the payload.
    ours_bytes = static_cast<double>(bytes);
  }
  // Dropping the guard lets run() return once its remaining work is done; joining before that
  // would hang.
  work.reset();
  loop.join();

  // Rates use decimal megabytes: the default 67108864 bytes in 0.5 s give 134.2 MB/s.
  double ref_rate = ref_bytes / ref_s / 1e6, ours_rate = ours_bytes / ours_s / 1e6;
  std::printf("ssh -T:       %.1f MB in %.2f s = %.1f MB/s\n", ref_bytes / 1e6, ref_s, ref_rate);
  std::printf("ssh terminal: %.1f MB in %.2f s = %.1f MB/s\n", ours_bytes / 1e6, ours_s, ours_rate);
  std::printf("ratio (terminal / ssh -T): %.2f\n", ours_rate / ref_rate);
  return 0;
}
