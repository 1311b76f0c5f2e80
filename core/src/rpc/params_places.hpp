#pragma once
// Parameters of the methods that remember folders per host: the most visited folders
// ("places") and the start folder ("home"). A hostId that is none stands for the
// machine where the core runs; the methods then use the host key "local".
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>

#include "records/reader.hpp"

namespace quorl::rpc {

// places.visit, places.forget
struct PlaceVisit {
  std::optional<std::string> hostId;
  std::string path;
  friend bool operator==(const PlaceVisit&, const PlaceVisit&) = default;
};

struct PlaceList {
  std::optional<std::string> hostId;
  std::optional<std::uint64_t> limit;
  friend bool operator==(const PlaceList&, const PlaceList&) = default;
};

struct HomeGet {
  std::optional<std::string> hostId;
  friend bool operator==(const HomeGet&, const HomeGet&) = default;
};

// `global` sets the default of all hosts (host key "*"); `path` none removes the folder.
struct HomeSet {
  std::optional<std::string> hostId;
  std::optional<std::string> path;
  bool global = false;
  friend bool operator==(const HomeSet&, const HomeSet&) = default;
};

struct HomeVisit {
  std::optional<std::string> hostId;
  std::string path;
  friend bool operator==(const HomeVisit&, const HomeVisit&) = default;
};

const records::RecordSpec<PlaceVisit>& record_spec(std::type_identity<PlaceVisit>);
const records::RecordSpec<PlaceList>& record_spec(std::type_identity<PlaceList>);
const records::RecordSpec<HomeGet>& record_spec(std::type_identity<HomeGet>);
const records::RecordSpec<HomeSet>& record_spec(std::type_identity<HomeSet>);
const records::RecordSpec<HomeVisit>& record_spec(std::type_identity<HomeVisit>);

// The host key a none hostId stands for.
inline constexpr std::string_view kLocalHostKey = "local";
// The host key of the default start folder of all hosts.
inline constexpr std::string_view kAllHostsKey = "*";

}  // namespace quorl::rpc
