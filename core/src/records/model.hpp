#pragma once
// The shared records of the system as plain values: what the store keeps, what the
// front end sends and receives, what the sync vault and the host-list file carry. One
// header per family; this one gathers them for code that uses many. None of them
// carries a JSON library type: JSON forms live next door (records/forms.hpp,
// records/stored.hpp, records/inputs.hpp).
#include "records/accounts.hpp"
#include "records/files.hpp"
#include "records/host_lists.hpp"
#include "records/hosts.hpp"
#include "records/memory.hpp"
#include "records/network.hpp"
#include "records/proxies.hpp"
#include "records/values.hpp"
