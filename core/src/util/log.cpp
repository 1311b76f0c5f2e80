#include "util/log.hpp"
#include "util/log_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <mutex>
#include <shared_mutex>

#include <spdlog/logger.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include "util/log_filter.hpp"
#include "util/utf8.hpp"

namespace quorl::log {

namespace {

std::FILE* open_append(const std::filesystem::path& path) {
  // The log names hosts and addresses: the owner's eyes only, also for a file an older
  // version left readable to others.
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return nullptr;
  (void)::fchmod(fd, 0600);
  std::FILE* f = ::fdopen(fd, "a");
  if (f == nullptr) ::close(fd);
  return f;
}

std::uintmax_t size_of(std::FILE* file) {
  struct stat st {};
  if (::fstat(::fileno(file), &st) != 0) return 0;
  return static_cast<std::uintmax_t>(st.st_size);
}

// Appends to a file we opened ourselves, so that a missing data folder is never created
// here and an existing log is never truncated, and rotates it by size (spdlog's own
// rotating sink would make its files with the process's umask, not the owner's 0600).
class AppendFileSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  AppendFileSink(std::FILE* file, std::filesystem::path path, Rotation rotation)
      : file_(file), path_(std::move(path)), rotation_(rotation), size_(size_of(file)) {}
  ~AppendFileSink() override {
    if (file_) std::fclose(file_);
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    spdlog::memory_buf_t line;
    formatter_->format(msg, line);
    if (size_ > 0 && size_ + line.size() > rotation_.max_bytes) rotate();
    if (!file_) return;
    std::fwrite(line.data(), 1, line.size(), file_);
    std::fflush(file_);  // readers of the log see every line at once
    size_ += line.size();
  }
  void flush_() override {
    if (file_) std::fflush(file_);
  }

 private:
  std::filesystem::path numbered(int n) const { return path_.string() + "." + std::to_string(n); }

  // The oldest kept file goes, the others move one number up, and the log starts afresh.
  // A file that cannot be reopened drops lines until one can: logging never stops the
  // program.
  void rotate() {
    if (file_) std::fclose(file_);
    file_ = nullptr;
    std::error_code ec;
    if (rotation_.kept > 0) {
      std::filesystem::remove(numbered(rotation_.kept), ec);
      for (int n = rotation_.kept - 1; n >= 1; --n) std::filesystem::rename(numbered(n), numbered(n + 1), ec);
      std::filesystem::rename(path_, numbered(1), ec);
    } else {
      std::filesystem::remove(path_, ec);
    }
    file_ = open_append(path_);
    size_ = file_ ? size_of(file_) : 0;
  }

  std::FILE* file_;
  std::filesystem::path path_;
  Rotation rotation_;
  std::uintmax_t size_;
};

struct State {
  std::shared_mutex mu;
  std::shared_ptr<const Filter> filter = std::make_shared<Filter>(Filter::defaults());
  std::shared_ptr<spdlog::logger> logger;
  bool colour = false;
};

State& state() {
  static State* s = new State;  // never destroyed: logging may happen during static teardown
  return *s;
}

std::shared_ptr<spdlog::logger> make_logger(spdlog::sink_ptr sink) {
  sink->set_formatter(std::make_unique<spdlog::pattern_formatter>("%v", spdlog::pattern_time_type::utc, "\n"));
  auto logger = std::make_shared<spdlog::logger>("quorl", std::move(sink));
  logger->set_level(spdlog::level::trace);  // our own filter decides
  logger->flush_on(spdlog::level::trace);
  return logger;
}

std::shared_ptr<spdlog::logger> stdout_logger() { return make_logger(std::make_shared<spdlog::sinks::stdout_sink_mt>()); }

// Set, non-empty and valid UTF-8.
const char* env_text(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0' || !util::is_utf8(v)) return nullptr;
  return v;
}

std::string_view level_text(Level level) {
  switch (level) {
    case Level::Trace: return "TRACE";
    case Level::Debug: return "DEBUG";
    case Level::Info: return " INFO";
    case Level::Warn: return " WARN";
    case Level::Error: return "ERROR";
    case Level::Off: break;
  }
  return "  OFF";
}

std::string_view level_colour(Level level) {
  switch (level) {
    case Level::Trace: return "\x1b[35m";
    case Level::Debug: return "\x1b[34m";
    case Level::Info: return "\x1b[32m";
    case Level::Warn: return "\x1b[33m";
    case Level::Error: return "\x1b[31m";
    case Level::Off: break;
  }
  return "";
}

spdlog::level::level_enum spdlog_level(Level level) {
  switch (level) {
    case Level::Trace: return spdlog::level::trace;
    case Level::Debug: return spdlog::level::debug;
    case Level::Info: return spdlog::level::info;
    case Level::Warn: return spdlog::level::warn;
    case Level::Error: return spdlog::level::err;
    case Level::Off: break;
  }
  return spdlog::level::off;
}

// UTC RFC 3339 with microseconds.
std::string timestamp() {
  auto now = std::chrono::system_clock::now();
  auto micros = std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count();
  std::time_t secs = static_cast<std::time_t>(micros / 1'000'000);
  long frac = static_cast<long>(micros % 1'000'000);
  if (frac < 0) {
    frac += 1'000'000;
    --secs;
  }
  std::tm tm{};
  ::gmtime_r(&secs, &tm);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                     tm.tm_hour, tm.tm_min, tm.tm_sec, frac);
}

// One event is one line: line breaks and other control characters in the message are
// written as escapes so that a message cannot forge further lines.
void append_escaped(std::string& out, std::string_view message) {
  for (char ch : message) {
    auto c = static_cast<unsigned char>(ch);
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out.push_back('\t');
    } else if (c < 0x20 || c == 0x7f) {
      out += fmt::format("\\x{:02x}", c);
    } else {
      out.push_back(ch);
    }
  }
}

}  // namespace

void init(const std::filesystem::path& data_dir) { init(data_dir, Rotation{}); }

void init(const std::filesystem::path& data_dir, Rotation rotation) {
  std::shared_ptr<const Filter> filter;
  if (const char* text = env_text("QUORL_LOG")) {
    if (auto parsed = Filter::parse(text)) filter = std::make_shared<Filter>(std::move(*parsed));
  }
  if (!filter) filter = std::make_shared<Filter>(Filter::defaults());

  std::shared_ptr<spdlog::logger> logger;
  bool colour = false;
  if (std::FILE* file = open_append(data_dir / kLogFileName)) {
    logger = make_logger(std::make_shared<AppendFileSink>(file, data_dir / kLogFileName, rotation));
  } else {
    logger = stdout_logger();
    colour = env_text("NO_COLOR") == nullptr;
  }

  State& s = state();
  std::unique_lock lock(s.mu);
  s.filter = std::move(filter);
  s.logger = std::move(logger);
  s.colour = colour;
}

bool enabled(std::string_view target, Level level) {
  State& s = state();
  std::shared_lock lock(s.mu);
  return s.filter->enabled(target, level);
}

void write(std::string_view target, Level level, std::string_view message) {
  std::shared_ptr<spdlog::logger> logger;
  bool colour;
  {
    State& s = state();
    std::shared_lock lock(s.mu);
    logger = s.logger;
    colour = s.colour;
  }
  if (!logger) {
    // Before init: standard output, plain, so early messages are not lost.
    State& s = state();
    std::unique_lock lock(s.mu);
    if (!s.logger) s.logger = stdout_logger();
    logger = s.logger;
  }

  std::string line = timestamp();
  line.push_back(' ');
  if (colour) line += level_colour(level);
  line += level_text(level);
  if (colour) line += "\x1b[0m";
  line.push_back(' ');
  if (colour) line += "\x1b[2m";
  line += target;
  line.push_back(':');
  if (colour) line += "\x1b[0m";
  line.push_back(' ');
  append_escaped(line, message);
  logger->log(spdlog_level(level), std::string_view(line));
}

}  // namespace quorl::log
