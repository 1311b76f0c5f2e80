#include "exchange/exchange.hpp"

#include <fmt/format.h>

#include "exchange/filezilla.hpp"
#include "exchange/own_file.hpp"
#include "exchange/putty.hpp"
#include "exchange/sshconfig.hpp"

namespace quorl::exchange {

Result<ParseResult> parse(Format format, std::string_view text) {
  if (text.size() > kMaxFileBytes)
    return fail(fmt::format("файл слишком большой для списка хостов: {} байт, а можно не больше {} МиБ", text.size(),
                            kMaxFileBytes >> 20));
  switch (format) {
    case Format::Quorl: return read_own_file(text);
    case Format::Filezilla: return filezilla::parse(text);
    case Format::Sshconfig: return sshconfig::parse(text);
    case Format::Putty: return putty::parse(text);
  }
  return fail("неизвестный формат списка хостов");
}

Exported export_hosts(Format format, const std::vector<Export>& entries) {
  Exported result;
  switch (format) {
    case Format::Quorl:
      result.content = write_own_file(entries);
      result.count = entries.size();
      return result;
    case Format::Filezilla: return filezilla::write(entries);
    case Format::Sshconfig:
    case Format::Putty: break;
  }
  // Both write one host at a time, so the reasons for leaving a host out keep the input
  // order in one list. A device host's host name is the device's id on the account's
  // relay, which no name lookup knows: only this program reaches it.
  const bool ssh = format == Format::Sshconfig;
  const std::string_view ftp_reason =
      ssh ? "FTP — конфиг OpenSSH такие хосты не описывает" : "FTP — PuTTY по нему не ходит";
  const std::string_view device_reason =
      ssh ? "устройство доступно только через сервер Orvanel — ssh до него не дойдёт"
          : "устройство доступно только через сервер Orvanel — PuTTY до него не дойдёт";
  result.content = ssh ? sshconfig::header() : putty::header();
  for (const auto& e : entries) {
    std::optional<std::string> why;
    if (e.host.protocol == model::Protocol::Ftp) why = std::string(ftp_reason);
    else if (e.host.origin == model::OriginKind::Peer) why = std::string(device_reason);
    else why = ssh ? sshconfig::write_host(result.content, e.host) : putty::write_host(result.content, e.host);
    if (why) result.skipped.push_back({e.host.name, std::move(*why)});
    else ++result.count;
  }
  return result;
}

}  // namespace quorl::exchange
