#include "engine/methods.hpp"

namespace quorl::engine {

// One line per area: the area's rows, in engine/<area>/methods.cpp.
namespace assistant { void add_methods(MethodTable& table); }  // assistant.ask, check, balance, models, detectCli
namespace auth { void add_methods(MethodTable& table); }       // auth.*
namespace catalog { void add_methods(MethodTable& table); }    // hosts.*, groups.*, profiles.*
namespace exchange { void add_methods(MethodTable& table); }   // exchange.*
namespace files { void add_methods(MethodTable& table); }      // sftp.*, local.* (but local.available)
namespace forwards { void add_methods(MethodTable& table); }   // forwards.*
namespace memory { void add_methods(MethodTable& table); }     // snippets.*, history.*, places.*, transfers.*, home.*
namespace settings { void add_methods(MethodTable& table); }   // sync settings, assistant settings, logs.*, local.available
namespace terminals { void add_methods(MethodTable& table); }  // shell.*, history.remote
namespace vpn { void add_methods(MethodTable& table); }        // proxy.services/get/set, net.capture/apply, vpn.*
namespace proxies { void add_methods(MethodTable& table); }    // proxy.list/save/delete/check/checkAll, net.*, vless.add
namespace tunnel { void add_methods(MethodTable& table); }     // tunnel.start/state/stop
namespace shop { void add_methods(MethodTable& table); }       // proxyline.*

void add_all_methods(MethodTable& table) {
  assistant::add_methods(table);
  auth::add_methods(table);
  catalog::add_methods(table);
  exchange::add_methods(table);
  files::add_methods(table);
  forwards::add_methods(table);
  memory::add_methods(table);
  settings::add_methods(table);
  terminals::add_methods(table);
  vpn::add_methods(table);
  proxies::add_methods(table);
  tunnel::add_methods(table);
  shop::add_methods(table);
}

}  // namespace quorl::engine
