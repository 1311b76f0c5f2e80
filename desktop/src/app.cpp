#include "app.hpp"

#include <pthread.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <future>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "assets.hpp"
#include "crypto/random.hpp"
#include "render_mode.hpp"
#include "start_script.hpp"
#include "store/paths.hpp"
#include "util/environment.hpp"
#include "util/log.hpp"
#include "util/secret.hpp"
#include "util/system_text.hpp"

namespace quorl::desktop {

namespace {

constexpr const char* kTarget = "quorl_desktop";
constexpr std::size_t kContextStack = 8 * 1024 * 1024;

// Missing parents are made with the usual permissions; the data folder itself, which holds
// the master key and the database, only for its owner. An existing folder is left alone and
// a failure is not reported here: it shows up as logging on standard output and as the
// core server's failure to start.
void make_data_dir(const std::filesystem::path& dir) {
  std::error_code ec;
  if (dir.has_parent_path()) std::filesystem::create_directories(dir.parent_path(), ec);
  ::mkdir(dir.c_str(), 0700);
}

// Everything the shell needs before it starts, checked off the main thread with a roomy
// stack like any other toolkit's configuration step.
struct ShellContext {
  ShellConfig config;
};

Result<ShellContext> build_context(const ProgramOptions& options, const std::filesystem::path& data_dir) {
  if (options.assets == nullptr) return fail(std::string("нет файлов интерфейса"));
  if (!options.assets->find(kEntryPage)) return fail("в файлах интерфейса нет " + std::string(kEntryPage));
  ShellContext ctx;
  ctx.config.data_dir = data_dir;
  ctx.config.assets = options.assets;
  ctx.config.page_console_to_stdout = options.page_console_to_stdout;
  return ctx;
}

struct ContextJob {
  const ProgramOptions* options;
  const std::filesystem::path* data_dir;
  std::optional<Result<ShellContext>> result;
};

void* run_context_job(void* arg) {
  auto* job = static_cast<ContextJob*>(arg);
  job->result.emplace(build_context(*job->options, *job->data_dir));
  return nullptr;
}

Result<ShellContext> build_context_on_thread(const ProgramOptions& options, const std::filesystem::path& data_dir) {
  ContextJob job{&options, &data_dir, std::nullopt};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStack);
  pthread_t thread;
  const int rc = pthread_create(&thread, &attr, run_context_job, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) return fail("не запустить поток настройки: " + util::errno_text(rc));
  pthread_join(thread, nullptr);
  if (!job.result) return fail(std::string("настройка окна не завершилась"));
  return std::move(*job.result);
}

}  // namespace

namespace {

// The core server, started on a thread of its own while the toolkit and the web engine come
// up: each takes a good part of a second, and neither needs the other until the window
// opens with the core's port.
struct CoreStart {
  Secret token;
  std::future<Result<server::Server>> server;
};

Result<CoreStart> start_core() {
  auto token = crypto::random_token();
  if (!token) return fail(token.error());
  CoreStart core{Secret(std::move(*token)), {}};
  server::ServerConfig config;
  config.data_dir = store::default_data_dir();
  config.token = core.token;
  config.addr = "127.0.0.1:0";
  config.local = true;
  config.ensure_user = true;
  core.server = std::async(std::launch::async,
                           [config = std::move(config)]() mutable { return server::start(std::move(config)); });
  return core;
}

Status open_with(Shell& shell, Result<CoreStart>& core, std::optional<server::Server>& running) {
  if (!core) return fail(core.error());
  auto started = core->server.get();
  if (!started) return fail(started.error());
  const std::uint16_t port = started->port();
  running.emplace(std::move(*started));
  QLOG_INFO(kTarget, "ядро запущено на порту {}", port);

  WindowSpec window;
  window.page_script = page_script(port, core->token.view());
  auto opened = shell.open_window(window);
  secure_wipe(window.page_script);
  return opened;
}

// A core that was started for a window that never came is stopped.
void stop_unused(Result<CoreStart>& core) {
  if (!core || !core->server.valid()) return;
  if (auto started = core->server.get()) started->stop();
}

}  // namespace

Status setup(Shell& shell, std::optional<server::Server>& running) {
  auto core = start_core();
  return open_with(shell, core, running);
}

int main(const ProgramOptions& options) {
  std::vector<std::string> own_environment = apply_drawing_environment();  // first: no other thread yet
  util::keep_to_self(own_environment);  // the local terminal's shell starts without them
  const std::filesystem::path data_dir = store::default_data_dir();
  make_data_dir(data_dir);
  log::init(data_dir);
  auto core = start_core();

  auto context = build_context_on_thread(options, data_dir);
  if (!context) {
    std::cerr << "не удалось собрать настройки окна: " << context.error().text() << "\n";
    stop_unused(core);
    return 101;
  }

  context->config.own_environment = std::move(own_environment);
  auto shell = make_shell(context->config);
  if (!shell) {
    std::cerr << "не удалось запустить окно: " << shell.error().text() << "\n";
    stop_unused(core);
    return 1;
  }

  std::optional<server::Server> server;
  auto ran = (*shell)->run([&server, &core](Shell& s) { return open_with(s, core, server); });
  stop_unused(core);  // the loop may end before its set-up step ran
  if (!ran) {
    QLOG_ERROR(kTarget, "запуск не удался: {}", ran.error().text());
    std::cerr << ran.error().text() << "\n";
    if (server) server->stop();
    return 1;
  }
  QLOG_INFO(kTarget, "окно закрыто");
  shell->reset();
  if (server) server->stop();
  return 0;
}

}  // namespace quorl::desktop
