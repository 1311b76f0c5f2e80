#pragma once
// The method families of the /rpc channel. Each adds its rows to the table; a new family
// is one more function here and one more line in add_all_methods.
#include "engine/dispatch.hpp"

namespace quorl::services {
struct Outside;
}

namespace quorl::engine {

void add_auth_methods(MethodTable& table);       // auth.*
void add_catalog_methods(MethodTable& table);    // hosts.*, groups.*, profiles.*
void add_memory_methods(MethodTable& table);     // snippets.*, history.*, places.*, transfers.*, home.*, forwards.*
void add_settings_methods(MethodTable& table);   // assistant settings, sync settings, logs.*, local.available
void add_terminal_methods(MethodTable& table);   // shell.*, history.remote
void add_assistant_methods(MethodTable& table);  // assistant.ask, check, balance, models, detectCli
// Where the assistant's outside services are, for every core of the process (tests).
void set_outside(services::Outside outside);

void add_all_methods(MethodTable& table);

}  // namespace quorl::engine
