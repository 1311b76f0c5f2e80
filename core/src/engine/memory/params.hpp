#pragma once
// Parameters of the methods that remember things for the user: the most visited folders
// ("places") and the start folder ("home") per host, the typed commands and the copies
// made. A hostId that is none stands for the machine where the core runs for places and
// home, and for every host for the command history.
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>

#include "records/reader.hpp"
#include "util/secret.hpp"

namespace quorl::engine::memory {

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

struct HistoryRecord {
  std::string sessionId;
  Secret command;  // typed commands may hold passwords
  friend bool operator==(const HistoryRecord&, const HistoryRecord&) = default;
};

struct HistoryList {
  std::optional<std::string> hostId;  // none: every host
  std::optional<std::string> query;
  std::optional<std::uint64_t> limit;
  friend bool operator==(const HistoryList&, const HistoryList&) = default;
};

struct HistoryClear {
  std::optional<std::string> hostId;  // none: every host
  friend bool operator==(const HistoryClear&, const HistoryClear&) = default;
};

// transfers.list
struct TransferList {
  std::optional<std::uint64_t> limit;
  friend bool operator==(const TransferList&, const TransferList&) = default;
};

const records::RecordSpec<PlaceVisit>& record_spec(std::type_identity<PlaceVisit>);
const records::RecordSpec<PlaceList>& record_spec(std::type_identity<PlaceList>);
const records::RecordSpec<HomeGet>& record_spec(std::type_identity<HomeGet>);
const records::RecordSpec<HomeSet>& record_spec(std::type_identity<HomeSet>);
const records::RecordSpec<HomeVisit>& record_spec(std::type_identity<HomeVisit>);
const records::RecordSpec<HistoryRecord>& record_spec(std::type_identity<HistoryRecord>);
const records::RecordSpec<HistoryList>& record_spec(std::type_identity<HistoryList>);
const records::RecordSpec<HistoryClear>& record_spec(std::type_identity<HistoryClear>);
const records::RecordSpec<TransferList>& record_spec(std::type_identity<TransferList>);

// How many remembered copies transfers.list returns: 20 without a limit, else the limit
// but never more than 40.
std::uint64_t transfer_list_count(const TransferList& p);

}  // namespace quorl::engine::memory
