/*
 * Pairs each method name with a type-erased reader for its parameters and runs that reader on a
 * request. The rows sit in one constant table sorted by name, which a binary search relies on, so
 * a new row has to go in at its place in byte order. A request's parameters go from the name
 * lookup to the row's reader, and come back as a std::any holding the record or as an error text.
 * A row without a reader carries an empty record name and a null pointer, and its parameters are
 * not looked at.
 */
#include "rpc/methods.hpp"

#include <algorithm>
#include <array>

#include "records/inputs.hpp"
#include "rpc/params_accounts.hpp"
#include "rpc/params_files.hpp"
#include "rpc/params_hosts.hpp"
#include "rpc/params_net.hpp"
#include "rpc/params_places.hpp"
#include "rpc/params_services.hpp"
#include "rpc/params_terminal.hpp"
#include "rpc/params_transfers.hpp"
#include "rpc/params_vpn.hpp"

namespace quorl::rpc {

namespace {

// Gives the readers of all record types one signature, so that a plain function pointer in the
// table can stand for any of them. Each R makes its own function, and rows with the same record
// share it: "hosts.delete" and "net.apply" both point at read_any<IdParam>. R has to be
// copy-constructible, because std::any accepts no other type.
template <class R>
Result<std::any> read_any(const json::Value& params) {
  auto r = records::read<R>(params);
  // The error has to be rewrapped, since a Result<R> is not a Result<std::any>. It goes on without
  // the kBadParams prefix, which read_method_params adds; reading through params<T> here would put
  // the prefix in the text twice.
  if (!r) return std::unexpected(std::move(r).error());
  // The any holds exactly R, so the receiver has to name that same type in std::any_cast: for
  // "hosts.create" it is model::HostInput, and a cast by value to another type throws
  // std::bad_any_cast.
  return std::any(std::move(*r));
}

// Sorted by name, byte order.
const auto kMethods = std::to_array<MethodRecord>({
      {"assistant.ask", "AssistantAsk", &read_any<AssistantAsk>},
      {"assistant.balance", {}, nullptr},
      {"assistant.check", {}, nullptr},
      {"assistant.config", {}, nullptr},
      {"assistant.detectCli", {}, nullptr},
      {"assistant.history", {}, nullptr},
      {"assistant.models", {}, nullptr},
      {"assistant.remember", "AssistantRemember", &read_any<AssistantRemember>},
      {"assistant.save", "AssistantSave", &read_any<AssistantSave>},
      {"auth.bootstrap", "Credentials", &read_any<Credentials>},
      {"auth.login", "Credentials", &read_any<Credentials>},
      {"auth.resume", "TokenParam", &read_any<TokenParam>},
      {"auth.status", {}, nullptr},
      {"exchange.export", "ExchangeExport", &read_any<ExchangeExport>},
      {"exchange.import", "ExchangeImport", &read_any<ExchangeImport>},
      {"exchange.parse", "ExchangeParse", &read_any<ExchangeParse>},
      {"forwards.delete", "IdParam", &read_any<IdParam>},
      {"forwards.list", {}, nullptr},
      {"forwards.save", "ForwardInput", &read_any<model::ForwardInput>},
      {"forwards.start", "IdParam", &read_any<IdParam>},
      {"forwards.stop", "IdParam", &read_any<IdParam>},
      {"groups.delete", "NameParam", &read_any<NameParam>},
      {"groups.list", {}, nullptr},
      {"groups.save", "HostGroup", &read_any<model::HostGroup>},
      {"history.clear", "HistoryClear", &read_any<HistoryClear>},
      {"history.list", "HistoryList", &read_any<HistoryList>},
      {"history.record", "HistoryRecord", &read_any<HistoryRecord>},
      {"history.remote", "HistoryRemote", &read_any<HistoryRemote>},
      {"home.defaults", {}, nullptr},
      {"home.get", "HomeGet", &read_any<HomeGet>},
      {"home.set", "HomeSet", &read_any<HomeSet>},
      {"home.visit", "HomeVisit", &read_any<HomeVisit>},
      {"hosts.create", "HostInput", &read_any<model::HostInput>},
      {"hosts.delete", "IdParam", &read_any<IdParam>},
      {"hosts.list", {}, nullptr},
      {"hosts.reveal", "IdParam", &read_any<IdParam>},
      {"hosts.update", "HostInput", &read_any<model::HostInput>},
      {"local.available", {}, nullptr},
      {"local.home", {}, nullptr},
      {"local.list", "LocalPath", &read_any<LocalPath>},
      {"local.mkdir", "LocalPath", &read_any<LocalPath>},
      {"local.readFile", "LocalPath", &read_any<LocalPath>},
      {"local.readImage", "LocalPath", &read_any<LocalPath>},
      {"local.remove", "LocalRemove", &read_any<LocalRemove>},
      {"local.rename", "LocalRename", &read_any<LocalRename>},
      {"local.roots", {}, nullptr},
      {"local.touch", "LocalPath", &read_any<LocalPath>},
      {"local.writeFile", "LocalWriteFile", &read_any<LocalWriteFile>},
      {"logs.clear", {}, nullptr},
      {"logs.read", {}, nullptr},
      {"net.apply", "IdParam", &read_any<IdParam>},
      {"net.capture", "NameParam", &read_any<NameParam>},
      {"net.delete", "IdParam", &read_any<IdParam>},
      {"net.list", {}, nullptr},
      {"net.save", "NetSave", &read_any<NetSave>},
      {"net.secrets", "IdParam", &read_any<IdParam>},
      {"places.forget", "PlaceVisit", &read_any<PlaceVisit>},
      {"places.list", "PlaceList", &read_any<PlaceList>},
      {"places.visit", "PlaceVisit", &read_any<PlaceVisit>},
      {"profiles.create", "ProfileCreate", &read_any<ProfileCreate>},
      {"profiles.delete", "IdParam", &read_any<IdParam>},
      {"profiles.list", {}, nullptr},
      {"profiles.probe", "ProfileProbe", &read_any<ProfileProbe>},
      {"profiles.rename", "ProfileRename", &read_any<ProfileRename>},
      {"profiles.serverConnect", "ProfileServerConnect", &read_any<ProfileServerConnect>},
      {"profiles.sync", "IdParam", &read_any<IdParam>},
      {"profiles.use", "IdParam", &read_any<IdParam>},
      {"proxy.check", "IdParam", &read_any<IdParam>},
      {"proxy.checkAll", {}, nullptr},
      {"proxy.delete", "IdParam", &read_any<IdParam>},
      {"proxy.get", "NameParam", &read_any<NameParam>},
      {"proxy.list", {}, nullptr},
      {"proxy.save", "ProxySave", &read_any<ProxySave>},
      {"proxy.services", {}, nullptr},
      {"proxy.set", "ProxySet", &read_any<ProxySet>},
      {"proxyline.balance", {}, nullptr},
      {"proxyline.config", {}, nullptr},
      {"proxyline.import", {}, nullptr},
      {"proxyline.save", "ProxyLineSave", &read_any<ProxyLineSave>},
      {"server.connect", "ServerConnect", &read_any<ServerConnect>},
      {"server.forget", {}, nullptr},
      {"server.peers", {}, nullptr},
      {"server.publish", "ServerPublish", &read_any<ServerPublish>},
      {"server.status", {}, nullptr},
      {"sftp.chmod", "ChmodParam", &read_any<ChmodParam>},
      {"sftp.close", "SessionParam", &read_any<SessionParam>},
      {"sftp.list", "PathParam", &read_any<PathParam>},
      {"sftp.mkdir", "PathParam", &read_any<PathParam>},
      {"sftp.open", "HostParam", &read_any<HostParam>},
      {"sftp.probe", "ProbeParam", &read_any<ProbeParam>},
      {"sftp.readFile", "PathParam", &read_any<PathParam>},
      {"sftp.readImage", "PathParam", &read_any<PathParam>},
      {"sftp.remove", "RemoveParam", &read_any<RemoveParam>},
      {"sftp.rename", "RenameParam", &read_any<RenameParam>},
      {"sftp.touch", "PathParam", &read_any<PathParam>},
      {"sftp.writeFile", "WriteFileParam", &read_any<WriteFileParam>},
      {"shell.close", "SessionParam", &read_any<SessionParam>},
      {"shell.input", "ShellInput", &read_any<ShellInput>},
      {"shell.open", "ShellOpen", &read_any<ShellOpen>},
      {"shell.resize", "ShellResize", &read_any<ShellResize>},
      {"snippets.create", "SnippetInput", &read_any<model::SnippetInput>},
      {"snippets.delete", "IdParam", &read_any<IdParam>},
      {"snippets.list", {}, nullptr},
      {"snippets.update", "SnippetInput", &read_any<model::SnippetInput>},
      {"sync.now", {}, nullptr},
      {"sync.pull", {}, nullptr},
      {"sync.push", {}, nullptr},
      {"sync.setAuto", "SyncSetAuto", &read_any<SyncSetAuto>},
      {"sync.setPassphrase", "SyncSetPassphrase", &read_any<SyncSetPassphrase>},
      {"sync.status", {}, nullptr},
      {"transfer.cancel", "TransferId", &read_any<TransferId>},
      {"transfer.exists", "TransferEnd", &read_any<TransferEnd>},
      {"transfer.start", "TransferParams", &read_any<TransferParams>},
      {"transfers.forget", "IdParam", &read_any<IdParam>},
      {"transfers.list", "TransferList", &read_any<TransferList>},
      {"transfers.note", "TransferMove", &read_any<model::TransferMove>},
      {"tunnel.start", "TunnelStart", &read_any<TunnelStart>},
      {"tunnel.state", {}, nullptr},
      {"tunnel.stop", {}, nullptr},
      {"vless.add", "VlessAdd", &read_any<VlessAdd>},
      {"vpn.connect", "VpnConnect", &read_any<VpnConnect>},
      {"vpn.create", "Setup", &read_any<model::Setup>},
      {"vpn.disconnect", "NameParam", &read_any<NameParam>},
      {"vpn.export", "NameParam", &read_any<NameParam>},
      {"vpn.import", "FileParam", &read_any<FileParam>},
      {"vpn.list", {}, nullptr},
      {"vpn.profile", "Setup", &read_any<model::Setup>},
});

}  // namespace

// The span views the table itself, which lives as long as the program, so it can be kept without
// copying the rows.
std::span<const MethodRecord> method_records() { return kMethods; }

// Binary search over the sorted table. The pointer returned refers to a row of that table, so the
// caller doesn't own it and it stays valid until the program ends.
const MethodRecord* find_method_record(std::string_view method) {
  // Finds the first row whose name is not less than `method`; the projection compares the name
  // alone. The order is that of bytes, so '.' comes before letters and "transfer.start" stands
  // before "transfers.forget", just as "proxy.set" stands before "proxyline.balance". A row out of
  // this order can make the search miss names that are in the table.
  const auto it = std::ranges::lower_bound(kMethods, method, {}, &MethodRecord::method);
  // lower_bound gives a position even when the name is absent, hence the second test: "hosts.lis"
  // lands on "hosts.list", differs from it and gives null. The test for the end has to come first,
  // because a name past the last row, such as "zzz", leaves nothing to dereference.
  if (it == kMethods.end() || it->method != method) return nullptr;
  return &*it;
}

// Settles the method before it touches the parameters, so an unknown name is reported as such
// whatever came with it. The three outcomes for a known method are an empty any, a filled any and
// a prefixed error.
Result<std::any> read_method_params(std::string_view method, const json::Value& params) {
  const MethodRecord* m = find_method_record(method);
  // The name is copied into a std::string because the literal can't be joined to a string_view
  // with +.
  if (!m) return fail("неизвестный метод " + std::string(method));
  // Success with nothing inside: whatever the caller sent is ignored, not refused. has_value() on
  // the result tells this case from a record that was read.
  if (!m->read) return std::any();
  auto r = m->read(params);
  // The one place on this path where the prefix is added, in front of the bare reason that
  // read_any passed on.
  if (!r) return fail(std::string(kBadParams) + r.error().message());
  return r;
}

}  // namespace quorl::rpc
