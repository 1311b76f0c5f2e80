#pragma once
// The system's own host-list file: indented JSON {"kind": "quorl.hosts", "version": 1,
// "hosts": [...]}, the only format that carries pass phrases.
#include <string>
#include <string_view>
#include <vector>

#include "exchange/entries.hpp"
#include "records/host_lists.hpp"
#include "util/error.hpp"

namespace quorl::exchange {

using model::QuorlHost;

// One file host per entry: the stored host's fields, and its password and pass phrase
// when the entry carries secrets.
std::vector<QuorlHost> to_quorl_hosts(const std::vector<Export>& entries);

// The file text: keys of a host only when they hold something, no line end after the
// final brace.
std::string write_own_file(const std::vector<Export>& entries);

// Fails with "файл не похож на выгрузку Quorl" (the JSON reader's error as its cause),
// "в файле лежит «{kind}», а не список хостов Quorl" or "файл версии {v}, а эта сборка
// понимает только 1". A host with a blank address or user is skipped; names, addresses
// and users are trimmed.
Result<ParseResult> read_own_file(std::string_view text);

}  // namespace quorl::exchange
