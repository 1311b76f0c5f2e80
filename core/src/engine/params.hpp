#pragma once
// The parameter records the engine's method families read, under short names.
#include "records/inputs.hpp"
#include "rpc/params_accounts.hpp"
#include "rpc/params_hosts.hpp"
#include "rpc/params_places.hpp"
#include "rpc/params_services.hpp"
#include "rpc/params_terminal.hpp"
#include "rpc/params_transfers.hpp"

namespace quorl::engine {

using rpc::AssistantRemember;
using rpc::AssistantSave;
using rpc::Credentials;
using rpc::HistoryClear;
using rpc::HistoryList;
using rpc::HistoryRecord;
using rpc::HomeGet;
using rpc::HomeSet;
using rpc::HomeVisit;
using rpc::IdParam;
using rpc::NameParam;
using rpc::PlaceList;
using rpc::PlaceVisit;
using rpc::ProfileCreate;
using rpc::ProfileRename;
using rpc::SyncSetAuto;
using rpc::SyncSetPassphrase;
using rpc::TokenParam;
using rpc::TransferList;

}  // namespace quorl::engine
