/*
 * Supplies the tables that tie JSON keys to struct fields for the tunnel, network-setting, proxy
 * and VLESS parameters. The std::type_identity argument carries no data: its type alone picks the
 * overload, and so the table. Each table is a function-local static, built on the first call under
 * the language's thread-safe initialisation and returned by reference ever after. The key texts
 * are what callers send, so changing one changes the protocol even though the code still compiles.
 */
#include "rpc/params_net.hpp"

namespace quorl::rpc {

using records::optional;
using records::RecordSpec;
using records::required;
using records::with_default;

const RecordSpec<TunnelStart>& record_spec(std::type_identity<TunnelStart>) {
  // Parameters holding only `id` give `system` false and no `service`, so the system proxy stays
  // out of it.
  static const RecordSpec<TunnelStart> spec{"TunnelStart",
                                            {
                                                required("id", &TunnelStart::id),
                                                with_default("system", &TunnelStart::system, false),
                                                optional("service", &TunnelStart::service),
                                            }};
  return spec;
}

const RecordSpec<NetSave>& record_spec(std::type_identity<NetSave>) {
  // `rule` is a nested record read through its own table, which keeps `id` beside the rule and not
  // inside it.
  static const RecordSpec<NetSave> spec{"NetSave",
                                        {
                                            optional("id", &NetSave::id),
                                            required("rule", &NetSave::rule),
                                        }};
  return spec;
}

const RecordSpec<ProxySave>& record_spec(std::type_identity<ProxySave>) {
  static const RecordSpec<ProxySave> spec{"ProxySave",
                                          {
                                              optional("id", &ProxySave::id),
                                              required("proxy", &ProxySave::proxy),
                                          }};
  return spec;
}

const RecordSpec<ProxySet>& record_spec(std::type_identity<ProxySet>) {
  static const RecordSpec<ProxySet> spec{"ProxySet",
                                         {
                                             required("name", &ProxySet::name),
                                             required("config", &ProxySet::config),
                                         }};
  return spec;
}

const RecordSpec<VlessAdd>& record_spec(std::type_identity<VlessAdd>) {
  static const RecordSpec<VlessAdd> spec{"VlessAdd",
                                         {
                                             required("link", &VlessAdd::link),
                                             optional("id", &VlessAdd::id),
                                             optional("name", &VlessAdd::name),
                                         }};
  return spec;
}

}  // namespace quorl::rpc
