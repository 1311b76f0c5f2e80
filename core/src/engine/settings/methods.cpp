// Settings screens: sync settings, the assistant's stored settings and remembered
// prompts, the program's log, and whether the core runs on this machine.
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "assistant/settings.hpp"
#include "engine/assistant/assistant.hpp"
#include "engine/methods.hpp"
#include "engine/replies.hpp"
#include "engine/settings/params.hpp"
#include "store/store.hpp"
#include "sync/client.hpp"
#include "sync/settings.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace quorl::engine::settings {

namespace {

using assistant::ModelSeed;
using assistant::seeds_json;

constexpr std::string_view kLogFile = "orvanel.log";
constexpr std::string_view kLogRefusal = "Журнал этого сервера доступен только его первой учётной записи";
constexpr std::uintmax_t kLogTail = 262144;  // logs.read returns at most the last 256 KiB

#if defined(__APPLE__)
constexpr std::string_view kOs = "macos";
#else
// Each build that is not for Apple reports "linux".
constexpr std::string_view kOs = "linux";
#endif

constexpr std::array<ModelSeed, 6> kOpenRouterSeeds{{
    {"anthropic/claude-opus-5", "Claude Opus 5"},
    {"google/gemini-3.7-flash", "Gemini 3.7 Flash"},
    {"openai/gpt-5.6-luna", "GPT-5.6 Luna"},
    {"anthropic/claude-sonnet-4.6", "Claude Sonnet 4.6"},
    {"deepseek/deepseek-chat", "DeepSeek Chat"},
    {"qwen/qwen3-coder", "Qwen3 Coder"},
}};

// The same six ids as in the OpenRouter table, with Claude Sonnet and Gemini in swapped places.
// The array size is written out, so adding an entry means changing the 6 as well.
constexpr std::array<ModelSeed, 6> kProxyApiSeeds{{
    {"anthropic/claude-opus-5", "Claude Opus 5"},
    {"anthropic/claude-sonnet-4.6", "Claude Sonnet 4.6"},
    {"openai/gpt-5.6-luna", "GPT-5.6 Luna"},
    {"google/gemini-3.7-flash", "Gemini 3.7 Flash"},
    {"deepseek/deepseek-chat", "DeepSeek Chat"},
    {"qwen/qwen3-coder", "Qwen3 Coder"},
}};

std::filesystem::path log_path(const Call& call) { return call.core().data_dir() / kLogFile; }

// The one log names the hosts and addresses of every account. A core on the user's own
// machine, or one whose connections all run as its local user, has one person behind it;
// on a core that serves several accounts only the first one, who set the core up, may
// read or empty it.
Status first_account_only(Call& call) {
  if (call.core().local() || call.core().local_user()) return {};
  auto first = QTRY(call.store().users().first_account());
  // Both a first account and a signed-in user must exist and their ids must match; if either is
  // absent, the refusal below is the answer.
  if (first && call.user && *first == call.user->id) return {};
  return fail(std::string(kLogRefusal));
}

// ---- sync settings -----------------------------------------------------------------------

Reply sync_set_auto(Call& call, SyncSetAuto& param) {
  // The flag is stored as text, "1" or "0". The sync and assistant handlers use call.user without
  // testing it, so they depend on the User gate given to them in add_methods.
  QTRY(call.store().state().set(call.user->id, "sync_auto", param.on ? "1" : "0"));
  json::Object out;
  out["autoSync"] = param.on;
  return out;
}

Reply sync_set_passphrase(Call& call, SyncSetPassphrase& param) {
  const auto phrase = util::trim(param.passphrase.view());
  if (phrase.empty()) {
    // White space alone, such as "   ", trims to nothing and so removes the stored passphrase too;
    // the reply then says hasPassphrase is false.
    QTRY(call.store().state().clear(call.user->id, "sync_passphrase"));
  } else {
    QTRY(quorl::sync::Settings(call.store().database()).save_passphrase(call.user->id, phrase));
  }
  json::Object out;
  out["hasPassphrase"] = !phrase.empty();
  return out;
}

Reply sync_status(Call& call) {
  store::Store& store = call.store();
  const std::string& user_id = call.user->id;
  // Only whether a passphrase exists is kept; its text does not go into the reply.
  const bool has_passphrase = QTRY(quorl::sync::Settings(store.database()).passphrase(user_id)).has_value();
  auto last = QTRY(store.state().get(user_id, "sync_last_at"));
  const bool auto_sync = QTRY(quorl::sync::Settings(store.database()).auto_sync(user_id));
  json::Object out;
  out["hasPassphrase"] = has_passphrase;
  out["lastSyncedAt"] = last ? json::Value(*last) : json::Value(nullptr);
  out["autoSync"] = auto_sync;
  // clockWarning is left out when there is nothing to warn of, unlike lastSyncedAt, which is
  // present as null when no time is stored.
  if (auto warning = QTRY(quorl::sync::clock_warning(store, user_id))) out["clockWarning"] = *warning;
  return out;
}

// ---- assistant settings ------------------------------------------------------------------

void put_key_flags(json::Object& out, const model::AssistantConfig& config) {
  // The keys themselves stay here: the front end learns only whether each one is set. Both
  // assistant.config and assistant.save answer through this function, so a field added here shows
  // up in both replies.
  out["provider"] = model::text(config.provider);
  out["hasApiKey"] = !config.apiKey.empty();
  out["hasManageKey"] = !config.manageKey.empty();
  out["hasProxyApiKey"] = !config.proxyapiKey.empty();
  out["historyLimit"] = config.historyLimit;
}

Reply assistant_config(Call& call) {
  auto config = QTRY(quorl::assistant::Settings(call.store().database()).config(call.user->id));
  json::Object out;
  put_key_flags(out, config);
  out["model"] = config.model;
  out["mode"] = config.mode;
  out["reasoning"] = config.reasoning;
  // Both lists are sent whichever provider is selected.
  out["seeds"] = seeds_json(kOpenRouterSeeds);
  out["proxyApiSeeds"] = seeds_json(kProxyApiSeeds);
  return out;
}


Reply assistant_save(Call& call, AssistantSave& param) {
  // Saving starts from the stored settings, because fields absent from the request must keep their
  // values; beginning with a blank config would wipe them. A failed read returns before anything
  // is written.
  auto config = QTRY(quorl::assistant::Settings(call.store().database()).config(call.user->id));
  apply_assistant_save(config, param);
  QTRY(quorl::assistant::Settings(call.store().database()).save_config(call.user->id, config));
  json::Object out;
  // The flags come from the merged settings, so they also cover keys this request did not mention.
  put_key_flags(out, config);
  return out;
}

Reply assistant_history(Call& call) {
  auto config = QTRY(quorl::assistant::Settings(call.store().database()).config(call.user->id));
  auto prompts = QTRY(quorl::assistant::Settings(call.store().database()).history(call.user->id));
  const std::size_t keep = config.historyLimit;
  // With 12 prompts and a limit of 5, skip is 7 and entries 7 to 11 are sent. The sizes are
  // compared first because they are unsigned: 3 - 5 would wrap to a huge number. A limit of 0
  // sends none, and the stored list is not changed.
  const std::size_t skip = prompts.size() > keep ? prompts.size() - keep : 0;
  json::Array texts;
  for (std::size_t i = skip; i < prompts.size(); ++i) texts.emplace_back(prompts[i]);
  json::Object out;
  out["prompts"] = std::move(texts);
  return out;
}

Reply assistant_remember(Call& call, AssistantRemember& param) {
  const auto text = util::trim(param.text);
  // Blank text is dropped without an error, and the reply is null either way.
  if (!text.empty()) QTRY(quorl::assistant::Settings(call.store().database()).remember(call.user->id, text));
  return nullptr;
}

// ---- the log -----------------------------------------------------------------------------

// An unreadable or missing log reads as empty: the screen shows what there is.
std::string read_log_tail(const std::filesystem::path& path) {
  // Binary mode keeps the size from tellg equal to the number of bytes that read delivers.
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  // tellg gives -1 when the position cannot be had; unchecked, it would turn into an enormous
  // string size below.
  if (size < 0) return {};
  // A log of 300000 bytes is read from offset 37856, one of 1000 bytes from 0.
  const std::streamoff start = size > static_cast<std::streamoff>(kLogTail) ? size - kLogTail : 0;
  in.seekg(start);
  std::string bytes(static_cast<std::size_t>(size - start), '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Cuts the buffer to what was really read: the log may shrink after its size was taken, and the
  // remainder would be zero bytes.
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  return bytes;
}

Reply logs_read(Call& call) {
  QTRY(first_account_only(call));
  const auto path = log_path(call);
  json::Object out;
  // The tail may begin in the middle of a multi-byte character, so the decoding has to accept
  // broken UTF-8.
  out["text"] = util::decode_utf8_lossy(read_log_tail(path));
  out["path"] = path.string();
  return out;
}

Reply logs_clear(Call& call) {
  // The check stands before the open, since O_TRUNC empties the log the moment the file is opened.
  QTRY(first_account_only(call));
  const auto path = log_path(call);
  // A log made here is the owner's only, like the one the logging set-up makes.
  const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    // errno is copied at once, as building the message may change it.
    const int err = errno;
    return std::unexpected(
        Error(std::generic_category().message(err)).wrap(fmt::format("не очистить журнал {}", path.string())));
  }
  ::close(fd);
  return nullptr;
}

// ---- this machine ------------------------------------------------------------------------

Reply local_available(Call& call) {
  json::Object out;
  out["available"] = call.core().local();
  out["os"] = kOs;
  return out;
}

}  // namespace

void add_methods(MethodTable& table) {
  using enum Gate;
  // A handler that takes a parameter record names its type in the row and has the Params gate; the
  // others have neither.
  table.add(row<SyncSetAuto, &sync_set_auto>("sync.setAuto", {User, Params}));
  table.add(row<SyncSetPassphrase, &sync_set_passphrase>("sync.setPassphrase", {User, Params}));
  table.add(row<&sync_status>("sync.status", {User}));

  table.add(row<&assistant_config>("assistant.config", {User}));
  table.add(row<AssistantSave, &assistant_save>("assistant.save", {User, Params}));
  table.add(row<&assistant_history>("assistant.history", {User}));
  table.add(row<AssistantRemember, &assistant_remember>("assistant.remember", {User, Params}));

  // The log is a file: read and emptied off the loop.
  table.add(blocking_row<&logs_read>("logs.read", {User}));
  table.add(blocking_row<&logs_clear>("logs.clear", {User}));
  // No gate at all, so this answers before anyone has signed in; the handler must therefore not
  // use call.user.
  table.add(inline_row<&local_available>("local.available", {}));
}

}  // namespace quorl::engine::settings
