#pragma once
// The system VPN's records: the credentials a service is started with, the parameters of
// the VPN methods that take more than a name (vpn.create and vpn.profile take the shared
// Setup record; vpn.disconnect and vpn.export a NameParam), and a service as listed.
#include <optional>
#include <string>
#include <type_traits>

#include "json/json.hpp"
#include "records/reader.hpp"
#include "util/secret.hpp"

namespace quorl::vpn {

// The credentials a VPN service is started with; every field defaults to the empty
// text, so {} and [] are complete records.
struct Creds {
  std::string username;
  Secret password;
  Secret secret;  // the connection's shared secret
  friend bool operator==(const Creds&, const Creds&) = default;
};

// vpn.connect: no creds means the saved credentials of the service of that name.
struct VpnConnect {
  std::string name;
  std::optional<Creds> creds;
  friend bool operator==(const VpnConnect&, const VpnConnect&) = default;
};

// vpn.import
struct FileParam {
  std::string fileName;
  std::string content;
  friend bool operator==(const FileParam&, const FileParam&) = default;
};

// One system VPN service as vpn.list answers it, in the order the system lists them.
struct VpnService {
  std::string id;
  std::string name;  // what vpn.connect, vpn.disconnect and vpn.export take
  std::string kind;  // the service's type as the system reports it
  bool connected = false;
};

// {id, name, kind, connected}
json::Value to_json(const VpnService& s);

const records::RecordSpec<Creds>& record_spec(std::type_identity<Creds>);
const records::RecordSpec<VpnConnect>& record_spec(std::type_identity<VpnConnect>);
const records::RecordSpec<FileParam>& record_spec(std::type_identity<FileParam>);

}  // namespace quorl::vpn
