#include "rpc/params_net.hpp"

namespace quorl::rpc {

using records::optional;
using records::RecordSpec;
using records::required;
using records::with_default;

const RecordSpec<TunnelStart>& record_spec(std::type_identity<TunnelStart>) {
  static const RecordSpec<TunnelStart> spec{"TunnelStart",
                                            {
                                                required("id", &TunnelStart::id),
                                                with_default("system", &TunnelStart::system, false),
                                                optional("service", &TunnelStart::service),
                                            }};
  return spec;
}

const RecordSpec<NetSave>& record_spec(std::type_identity<NetSave>) {
  static const RecordSpec<NetSave> spec{"NetSave",
                                        {
                                            optional("id", &NetSave::id),
                                            required("rule", &NetSave::rule),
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

namespace quorl::model {

const records::RecordSpec<NetRuleInput>& record_spec(std::type_identity<NetRuleInput>) {
  using records::optional;
  using records::required;
  static const records::RecordSpec<NetRuleInput> spec{"NetRuleInput",
                                                      {
                                                          required("kind", &NetRuleInput::kind),
                                                          required("name", &NetRuleInput::name),
                                                          required("config", &NetRuleInput::config),
                                                          optional("secrets", &NetRuleInput::secrets),
                                                      }};
  return spec;
}

}  // namespace quorl::model

namespace quorl::proxy {

const records::RecordSpec<Entry>& record_spec(std::type_identity<Entry>) {
  using records::required;
  using records::with_default;
  static const records::RecordSpec<Entry> spec{"Entry",
                                               {
                                                   required("on", &Entry::on),
                                                   with_default("server", &Entry::server, std::string()),
                                                   with_default("port", &Entry::port, std::uint16_t{0}),
                                                   with_default("auth", &Entry::auth, false),
                                                   with_default("username", &Entry::username, std::string()),
                                                   with_default("password", &Entry::password, Secret()),
                                               }};
  return spec;
}

const records::RecordSpec<Config>& record_spec(std::type_identity<Config>) {
  using records::required;
  using records::with_default;
  static const records::RecordSpec<Config> spec{"Config",
                                                {
                                                    required("http", &Config::http),
                                                    required("https", &Config::https),
                                                    required("socks", &Config::socks),
                                                    with_default("bypass", &Config::bypass, std::vector<std::string>{}),
                                                }};
  return spec;
}

}  // namespace quorl::proxy
