#include "vpn/tools.hpp"

#include <fmt/format.h>

namespace quorl::vpn {

Result<Ran> run(const System& sys, const std::filesystem::path& tool, const std::vector<std::string>& args,
                std::string_view input) {
  if (!sys.tools.usable)
    return std::unexpected(Error(fmt::format("{}: такой программы здесь нет, она есть только в macOS", tool.string())));
  return run_tool(tool, args, input, sys.tool_limit);
}

}  // namespace quorl::vpn
