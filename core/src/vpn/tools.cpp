#include "vpn/tools.hpp"

#include <fmt/format.h>

namespace quorl::vpn {

Result<process::Outcome> run(const System& sys, const std::filesystem::path& tool,
                             const std::vector<std::string>& args, std::string_view input) {
  if (!sys.tools.usable)
    return std::unexpected(Error(fmt::format("{}: такой программы здесь нет, она есть только в macOS", tool.string())));
  process::Spec spec{.program = tool, .args = args, .capture = true, .limit = sys.tool_limit};
  // Only what a tool is given: an empty input reads as the null device, the same end of
  // input to the tool.
  if (!input.empty()) spec.input = std::string(input);
  auto ran = process::run_blocking(std::move(spec));
  if (!ran) return std::unexpected(Error(fmt::format("{}: {}", tool.string(), ran.error().text())));
  return ran;
}

}  // namespace quorl::vpn
