#pragma once
// The system's VPN services: listed and polled with `scutil --nc`, rebuilt from the network
// preferences (read through plutil), and installed by handing a profile file to `open`,
// after which the system asks the user to accept it.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.hpp"
#include "records/network.hpp"
#include "util/error.hpp"
#include "vpn/profile.hpp"
#include "vpn/records.hpp"
#include "vpn/tools.hpp"

namespace quorl::vpn {

// Profile files are kept at most this long (a file exactly this old stays).
inline constexpr std::chrono::seconds kProfileLifetime{3600};

// The services in the system's order; clears old profile files on the way.
Result<std::vector<VpnService>> list(const System& sys, const std::filesystem::path& data_dir);
// Starts the service and waits (sys.connect_limit, polling every sys.status_every) until
// the system reports it connected.
Status connect(const System& sys, std::string_view name, const Creds& creds);
// Asks the system to stop the service; does not wait.
Status disconnect(const System& sys, std::string_view name);
// Checks the setup, writes its profile and hands it to the system.
Status create(const System& sys, const std::filesystem::path& data_dir, const Setup& setup);
// Hands a profile file the user picked to the system, under a name made from `file_name`.
Status import(const System& sys, const std::filesystem::path& data_dir, std::string_view file_name,
              std::string_view content);
// The profile of an existing service, rebuilt from the system's preferences.
Result<Composed> export_service(const System& sys, std::string_view name);
// The name an imported file is installed under.
std::string import_name(std::string_view file_name);

namespace sys {

// Services of a `scutil --nc list` output.
std::vector<VpnService> parse(std::string_view text);
// --user, --password, --secret, each with its value, only those not empty. (scutil takes
// them in no other way than as arguments.)
std::vector<std::string> args(const Creds& creds);
// `scutil --nc <verb> <name> <extra...>`; success on exit status 0.
Status scutil(const System& sys, std::string_view verb, std::string_view name, const std::vector<std::string>& extra);
// Removes files of the profiles folder older than kProfileLifetime, judged at `now`.
void sweep(const std::filesystem::path& data_dir,
           std::chrono::system_clock::time_point now = std::chrono::system_clock::now());
// Writes the profile (mode 0600 from its creation), hands it to `open`, then removes it.
Status install(const System& sys, const std::filesystem::path& data_dir, std::string_view file_name,
               std::string_view content);
// The setup of the service of that name in the preferences (as JSON); none when it is not
// there or not a kind the system sets up itself.
std::optional<Setup> find(const json::Value& preferences, std::string_view name);
// The profiles folder.
std::filesystem::path profiles_dir(const std::filesystem::path& data_dir);

}  // namespace sys
}  // namespace quorl::vpn
