/*
 * Parses a message posted by the page, picks the operation by its "op" text, and sends back a
 * script carrying the message's id and the outcome. Native commands go through run_command, window
 * operations through WindowControls. Most operations answer before the handler returns, while the
 * save dialog answers from its callback. Malformed messages and those without a usable id are
 * logged and get no reply.
 */
#include "bridge.hpp"

#include <boost/json.hpp>

#include "save_file.hpp"
#include "util/log.hpp"

namespace quorl::desktop {

namespace {

constexpr const char* kTarget = "quorl_desktop::bridge";

// Null covers a value that is not an object, an absent key and a field of another type; an empty
// string is still returned. The pointer refers into `v` and must not outlive it.
const boost::json::string* text_field(const json::Value& v, std::string_view key) {
  const auto* obj = v.if_object();
  if (!obj) return nullptr;
  const auto* field = obj->if_contains(key);
  return field ? field->if_string() : nullptr;
}

Result<json::Value> run_save_file(const json::Value& args) {
  const auto* path = text_field(args, "path");
  const auto* content = text_field(args, "content");
  if (!path || !content) return fail("save_file: нужны текстовые аргументы path и content");
  QTRY(save_file(std::string(path->data(), path->size()), std::string_view(content->data(), content->size())));
  return json::Value(nullptr);
}

}  // namespace

Result<json::Value> run_command(std::string_view name, const json::Value& args) {
  if (name == "save_file") return run_save_file(args);
  return fail("команда " + std::string(name) + " не разрешена: окну доступна только save_file");
}

SaveDialogOptions read_save_dialog_options(const json::Value& args) {
  SaveDialogOptions out;
  if (const auto* p = text_field(args, "defaultPath")) out.default_path = std::string(*p);
  const auto* obj = args.if_object();
  const auto* filters = obj ? obj->if_contains("filters") : nullptr;
  if (!filters || !filters->is_array()) return out;
  for (const auto& f : filters->get_array()) {
    FileFilter filter;
    if (const auto* name = text_field(f, "name")) filter.name = std::string(*name);
    const auto* fo = f.if_object();
    const auto* exts = fo ? fo->if_contains("extensions") : nullptr;
    if (exts && exts->is_array()) {
      for (const auto& e : exts->get_array()) {
        if (e.is_string() && !e.get_string().empty()) filter.extensions.emplace_back(e.get_string());
      }
    }
    // A filter left without extensions is dropped, while one without a name is kept with an empty
    // name.
    if (!filter.extensions.empty()) out.filters.push_back(std::move(filter));
  }
  return out;
}

std::string reply_script(std::int64_t id, const Result<json::Value>& result) {
  // The second argument tells success from failure and the third is the value or the error text,
  // written as JSON so that quotes in it cannot break the script. A null result for id 7 gives
  // (7,true,null).
  std::string out = "window.__QUORL_DESKTOP_REPLY__(" + std::to_string(id) + ",";
  if (result) {
    out += "true," + json::write(*result);
  } else {
    out += "false," + json::write(json::Value(result.error().text()));
  }
  out += ");";
  return out;
}

namespace {

// A time the page reported, in whole milliseconds since the epoch; -1 when it is missing.
long long epoch_ms(const json::Value& args, std::string_view key) {
  const auto* obj = args.if_object();
  const auto* v = obj ? obj->if_contains(key) : nullptr;
  if (v == nullptr || !v->is_number()) return -1;
  // Adding a half before the cast rounds a positive time to the nearest millisecond: 1700.6
  // becomes 1701.
  return static_cast<long long>(v->to_number<double>() + 0.5);
}

void log_first_paint(const json::Value& args) {
  // Without the paint time nothing is logged; the other times may be missing and then show as -1.
  const long long at = epoch_ms(args, "at");
  if (at < 0) return;
  QLOG_DEBUG(kTarget,
             "первый кадр страницы нарисован в {} мс от начала эпохи (переход начат в {}, документ получен в {}, "
             "скрипты выполнены в {})",
             at, epoch_ms(args, "start"), epoch_ms(args, "fetched"), epoch_ms(args, "ready"));
}

}  // namespace

std::string event_script(std::string_view event_json) {
  // The && guard makes the script do nothing while the page has not defined its handler. The event
  // text is inserted unescaped, so it must already be valid JSON.
  return "window.__QUORL_DESKTOP_EVENT__ && window.__QUORL_DESKTOP_EVENT__(" + std::string(event_json) + ");";
}

void handle_bridge_message(std::string_view text, WindowControls& window,
                           std::function<void(std::string script)> send) {
  auto message = json::parse(text);
  if (!message || !message->is_object()) {
    QLOG_WARN(kTarget, "сообщение моста не прочитано");
    return;
  }
  const auto& obj = message->get_object();
  const auto* id_value = obj.if_contains("id");
  std::int64_t id = 0;
  // The id is echoed as a signed 64-bit integer, so fractions, strings and larger unsigned values
  // count as no id.
  if (id_value && id_value->is_int64()) {
    id = id_value->get_int64();
  } else if (id_value && id_value->is_uint64() && id_value->get_uint64() <= INT64_MAX) {
    id = static_cast<std::int64_t>(id_value->get_uint64());
  } else {
    QLOG_WARN(kTarget, "сообщение моста без номера");
    return;
  }
  static const json::Value kNull(nullptr);
  const auto* args_value = obj.if_contains("args");
  const json::Value& args = args_value ? *args_value : kNull;
  const auto* op_value = obj.if_contains("op");
  const std::string op = op_value && op_value->is_string() ? std::string(op_value->get_string()) : std::string();

  // Captures by reference, so it may be used only until this function returns.
  auto answer = [&](const Result<json::Value>& r) { send(reply_script(id, r)); };
  if (op == "invoke") {
    const auto* command = text_field(args, "command");
    static const json::Value kNoArgs(nullptr);
    // The command's own arguments sit one level deeper, as in {"command": "save_file", "args":
    // {"path": ..., "content": ...}}.
    const auto* args_obj = args.if_object();
    const auto* command_args = args_obj ? args_obj->if_contains("args") : nullptr;
    if (!command) return answer(fail(std::string("команда без имени")));
    return answer(run_command(std::string_view(command->data(), command->size()), command_args ? *command_args : kNoArgs));
  }
  if (op == "saveDialog") {
    // The callback may run after this function has returned, so it holds copies of the id and of
    // `send`. Cancelling is a successful reply with null, not an error.
    window.save_dialog(read_save_dialog_options(args), [id, send](std::optional<std::string> path) {
      send(reply_script(id, path ? json::Value(*path) : json::Value(nullptr)));
    });
    return;
  }
  if (op == "isMaximized") return answer(json::Value(window.is_maximized()));
  if (op == "painted") {
    log_first_paint(args);
    return answer(json::Value(nullptr));
  }
  if (op == "minimize") {
    window.minimize();
  } else if (op == "toggleMaximize") {
    window.toggle_maximize();
  } else if (op == "close") {
    window.close();
  } else if (op == "startDragging") {
    window.start_dragging();
  } else {
    // A missing or non-text "op" arrives here as an empty name, so the page's call still gets an
    // error reply.
    return answer(fail("неизвестная операция окна: " + op));
  }
  answer(json::Value(nullptr));
}

}  // namespace quorl::desktop
