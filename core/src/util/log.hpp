#pragma once
// Logging with module targets ("quorl_core::store", "quorl_server::ws") and a filter
// of the form "target=level,target=level,level" read from QUORL_LOG.
// Never pass a secret, a token or a query string to these functions.
#include <filesystem>
#include <string_view>

#include <fmt/format.h>

namespace quorl::log {

enum class Level { Trace = 0, Debug, Info, Warn, Error, Off };

// The log file's name inside the data folder.
inline constexpr std::string_view kLogFileName = "orvanel.log";

// Sets the filter from QUORL_LOG (default "quorl_desktop=info,quorl_server=info,quorl_core=info")
// and the sink: `orvanel.log` appended in `data_dir`, else standard output (coloured unless NO_COLOR).
// Safe to call more than once; later calls replace the sink.
void init(const std::filesystem::path& data_dir);
bool enabled(std::string_view target, Level level);
void write(std::string_view target, Level level, std::string_view message);

}  // namespace quorl::log

#define QLOG(level, target, ...)                                                 \
  do {                                                                           \
    if (::quorl::log::enabled(target, level))                                    \
      ::quorl::log::write(target, level, ::fmt::format(__VA_ARGS__));            \
  } while (0)
#define QLOG_TRACE(target, ...) QLOG(::quorl::log::Level::Trace, target, __VA_ARGS__)
#define QLOG_DEBUG(target, ...) QLOG(::quorl::log::Level::Debug, target, __VA_ARGS__)
#define QLOG_INFO(target, ...) QLOG(::quorl::log::Level::Info, target, __VA_ARGS__)
#define QLOG_WARN(target, ...) QLOG(::quorl::log::Level::Warn, target, __VA_ARGS__)
#define QLOG_ERROR(target, ...) QLOG(::quorl::log::Level::Error, target, __VA_ARGS__)
