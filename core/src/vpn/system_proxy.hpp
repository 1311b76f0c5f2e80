#pragma once
// The system proxy of one network service: read with networksetup, written by one shell
// script of networksetup commands that osascript runs with administrator rights. The
// records (model::system_proxy::Config and Entry) are shared with the saved settings.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "records/proxies.hpp"
#include "util/error.hpp"
#include "vpn/tools.hpp"

namespace quorl::vpn::system_proxy {

using model::system_proxy::Config;
using model::system_proxy::Entry;

// The names of the network services, disabled ones (leading asterisk) left out.
Result<std::vector<std::string>> services(const System& sys);
// The name is one of services(), byte for byte; else "Сеть «{}» системе неизвестна".
Status known_service(const System& sys, std::string_view name);
// The service's settings as the system reports them (no user names or passwords).
Result<Config> get(const System& sys, std::string_view service);
// Every entry that is on has a server and a port (http, https, socks; the first failure).
Status validate(const Config& config);
// Writes the settings with administrator rights and answers what the system then reports.
// An entry that is on with a login but no password keeps the login the system holds: only
// its state is written, and it must name the server and port the system already has.
Result<Config> set(const System& sys, std::string_view service, const Config& config);

// What the tunnel does to a service: only the SOCKS entry and its state are written, so the
// web proxies (read back without their passwords) are never written over.
// point_socks: on, 127.0.0.1, `port`, no login. release_socks: off, no server, port 0.
Result<Config> point_socks(const System& sys, std::string_view service, std::uint16_t port);
Result<Config> release_socks(const System& sys, std::string_view service);

namespace sys {

// The listing of `networksetup -listallnetworkservices`.
std::vector<std::string> parse_services(std::string_view text);
// One `-get<word>proxy` output.
Entry read(std::string_view text);
// A `-getproxybypassdomains` output.
std::vector<std::string> read_bypass(std::string_view text);
// Text as an AppleScript string literal.
std::string applescript(std::string_view text);
// Text as one single-quoted shell word.
std::string shell_quote(std::string_view text);
// The shell script that writes `config` to `service`. `keep_login` marks, in the order
// http, https, socks, entries whose -set line is left out (their login stays the system's).
std::string script(const ToolPaths& tools, std::string_view service, const Config& config,
                   const bool (&keep_login)[3] = {false, false, false});
// The shell script that writes only the SOCKS entry and its state.
std::string socks_script(const ToolPaths& tools, std::string_view service, const Entry& socks);
// The AppleScript that osascript reads from its standard input.
std::string admin_source(std::string_view script);
// The settings of the service as reported by networksetup.
Result<Config> fetch(const System& sys, std::string_view service);
// networksetup with these arguments: its standard output.
Result<std::string> networksetup(const System& sys, const std::vector<std::string>& args);
// Runs the script with administrator rights.
Status run_admin(const System& sys, std::string_view script);

}  // namespace sys
}  // namespace quorl::vpn::system_proxy
