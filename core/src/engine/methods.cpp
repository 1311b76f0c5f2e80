#include "engine/methods.hpp"

namespace quorl::engine {

void add_all_methods(MethodTable& table) {
  add_auth_methods(table);
  add_catalog_methods(table);
  add_memory_methods(table);
  add_settings_methods(table);
  add_terminal_methods(table);
  add_assistant_methods(table);
}

}  // namespace quorl::engine
