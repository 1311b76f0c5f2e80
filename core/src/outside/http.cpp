#include "outside/http.hpp"

#include <curl/curl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "outside/charset.hpp"
#include "trust/anchors.hpp"
#include "trust/verify_text.hpp"
#include "util/log.hpp"
#include "util/system_text.hpp"

namespace quorl::outside {

namespace asio = boost::asio;

namespace {

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Control characters (but a tab) would end a header line early or cut it: a key with a
// line break could add headers of its own. libcurl sends them as they are.
bool is_clean(std::string_view text, bool tab_allowed) {
  for (unsigned char c : text) {
    if (c == '\t' && tab_allowed) continue;
    if (c < 0x20 || c == 0x7f) return false;
  }
  return true;
}

bool is_token(std::string_view name) {
  if (name.empty()) return false;
  for (unsigned char c : name) {
    if (c <= 0x20 || c >= 0x7f || c == ':') return false;
  }
  return true;
}

Status check(const HttpRequest& request) {
  if (!is_clean(request.url.view(), false) || request.url.view().find(' ') != std::string_view::npos)
    return fail("в адресе недопустимый символ");
  for (const auto& h : request.headers) {
    if (!is_token(h.name)) return fail("в имени заголовка недопустимый символ");
    if (!is_clean(h.value.view(), true)) return fail(fmt::format("в заголовке {} недопустимый символ", h.name));
  }
  return {};
}

constexpr std::string_view kLog = "quorl_core::services";

// What libcurl's callbacks see of one transfer.
struct Transfer {
  std::atomic<bool> cancel{false};
  std::string body;
  long pending = 0;     // status of the head being read
  long status = 0;      // status of the final head, once it has ended
  bool head_done = false;
  bool too_large = false;  // the body passed kMaxReplyBytes (or said it would)
  std::optional<std::chrono::system_clock::time_point> date;  // of the head being read
};

// The value of "name: value" (name in any case) when the line is that header's.
std::optional<std::string_view> header_value(std::string_view line, std::string_view name) {
  if (line.size() <= name.size() || line[name.size()] != ':') return std::nullopt;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = line[i];
    if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != name[i]) return std::nullopt;
  }
  std::string_view value = line.substr(name.size() + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' ')) value.remove_suffix(1);
  return value;
}

// An HTTP date ("Sun, 06 Nov 1994 08:49:37 GMT" and the older forms), as libcurl reads it.
std::optional<std::chrono::system_clock::time_point> http_date(std::string_view value) {
  if (value.empty() || value.size() > 64) return std::nullopt;
  const std::string text(value);
  const time_t at = curl_getdate(text.c_str(), nullptr);
  if (at == -1) return std::nullopt;
  return std::chrono::system_clock::from_time_t(at);
}

// "content-length: N" (any case), when the line is one; N's value.
std::optional<std::uint64_t> content_length(std::string_view line) {
  constexpr std::string_view kName = "content-length:";
  if (line.size() < kName.size()) return std::nullopt;
  for (std::size_t i = 0; i < kName.size(); ++i) {
    const char c = line[i];
    if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != kName[i]) return std::nullopt;
  }
  std::string_view value = line.substr(kName.size());
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  std::uint64_t n = 0;
  const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
  if (ec != std::errc()) return std::nullopt;
  (void)end;
  return n;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  std::string_view line(data, n);
  if (line.starts_with("HTTP/")) {
    const std::size_t sp = line.find(' ');
    long code = 0;
    if (sp != std::string_view::npos) {
      auto digits = line.substr(sp + 1, 3);
      std::from_chars(digits.data(), digits.data() + digits.size(), code);
    }
    t->pending = code;
    t->head_done = false;
    t->date.reset();
  } else if (auto date = header_value(line, "date")) {
    t->date = http_date(*date);
  } else if (auto length = content_length(line); length && *length > kMaxReplyBytes && t->pending >= 200) {
    // Said too large at once: nothing of it is read.
    t->too_large = true;
    return 0;
  } else if (line == "\r\n" || line == "\n") {
    if (t->pending >= 200) {  // informational heads (100 Continue) are followed by another
      t->status = t->pending;
      t->head_done = true;
    }
  }
  return n;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  // A body past the bound ends the transfer: an outside service cannot make us hold more.
  if (n > kMaxReplyBytes - t->body.size()) {
    t->too_large = true;
    return 0;
  }
  t->body.append(data, n);
  return n;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Transfer*>(user)->cancel.load() ? 1 : 0;
}

struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};

// The header lines carry the key: they are wiped before libcurl's copies are freed.
struct HeaderList {
  curl_slist* list = nullptr;
  ~HeaderList() {
    for (curl_slist* s = list; s != nullptr; s = s->next) {
      if (s->data != nullptr) secure_wipe(s->data, std::char_traits<char>::length(s->data));
    }
    curl_slist_free_all(list);
  }
  bool add(std::string_view name, std::string_view value) {
    std::string line;
    line.reserve(name.size() + 2 + value.size());
    line.append(name).append(": ").append(value);
    curl_slist* next = curl_slist_append(list, line.c_str());
    secure_wipe(line);
    if (next == nullptr) return false;
    list = next;
    return true;
  }
};

// The cause of a failed transfer in the person's words; the system's reason where
// libcurl kept it (a refused connect, a reset), libcurl's own kind of failure otherwise.
std::string failure_text(CURL* h, CURLcode code) {
  using util::Cause;
  auto cause = [](Cause c) { return std::string(util::cause_text(c)); };
  long os_errno = 0;
  curl_easy_getinfo(h, CURLINFO_OS_ERRNO, &os_errno);
  const auto system_cause = os_errno != 0 ? util::errno_cause(static_cast<int>(os_errno)) : std::nullopt;
  switch (code) {
    case CURLE_ABORTED_BY_CALLBACK: return "запрос прерван";
    case CURLE_OPERATION_TIMEDOUT: return cause(Cause::TimedOut);
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: return cause(Cause::NameNotFound);
    case CURLE_COULDNT_CONNECT:
      return system_cause ? cause(*system_cause) : std::string("не удалось подключиться к серверу");
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR: return cause(system_cause.value_or(Cause::Disconnected));
    case CURLE_GOT_NOTHING: return "сервер закрыл соединение, ничего не ответив";
    case CURLE_WEIRD_SERVER_REPLY: return "сервер ответил не по HTTP";
    case CURLE_OUT_OF_MEMORY: return cause(Cause::OutOfMemory);
    case CURLE_URL_MALFORMAT: return "неверный адрес";
    case CURLE_UNSUPPORTED_PROTOCOL: return "адрес не http и не https";
    case CURLE_SSL_CONNECT_ERROR:
      return system_cause ? fmt::format("TLS с сервером не сложился: {}", util::cause_text(*system_cause))
                          : std::string("TLS с сервером не сложился");
    case CURLE_PEER_FAILED_VERIFICATION: {
      std::string text = "сертификат сервера не прошёл проверку";
      long verify = 0;
      if (curl_easy_getinfo(h, CURLINFO_SSL_VERIFYRESULT, &verify) == CURLE_OK && verify != 0) {
        QLOG_INFO(kLog, "сертификат не прошёл проверку: {}", X509_verify_cert_error_string(verify));
        text += fmt::format(" ({})", trust::verify_text(verify));
      }
      return text;
    }
    default: return curl_easy_strerror(code);
  }
}

Result<HttpReply> perform(const HttpRequest& request, const HttpOptions& options, Transfer& t) {
  global_init();
  std::unique_ptr<CURL, EasyDeleter> handle(curl_easy_init());
  if (!handle) return fail("клиент http не собрался");
  CURL* h = handle.get();

  HeaderList headers;
  bool built = true;
  for (const auto& header : request.headers) built = built && headers.add(header.name, header.value.view());
  // No "Expect: 100-continue" pause before a larger body.
  built = built && headers.add("Expect", "");
  // A PUT sends its bytes as they are: no form content type made up for them.
  if (request.method == HttpRequest::Method::Put &&
      std::ranges::none_of(request.headers, [](const HttpHeader& h) { return h.name == "Content-Type"; }))
    built = built && headers.add("Content-Type", "");
  if (!built) return fail("клиент http не собрался");

  // The same built-in roots as every TLS stream of the program; never the machine's own.
  const std::string_view anchors = options.anchors.empty() ? trust::builtin_anchor_bundle() : options.anchors;
  curl_blob blob{const_cast<char*>(anchors.data()), anchors.size(), CURL_BLOB_NOCOPY};
  const long limit_ms = static_cast<long>(std::max<std::chrono::milliseconds::rep>(1, options.limit.count()));

  bool ok = true;
  auto set = [&](CURLoption option, auto value) { ok = ok && curl_easy_setopt(h, option, value) == CURLE_OK; };
  set(CURLOPT_URL, request.url.c_str());
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  set(CURLOPT_FOLLOWLOCATION, 0L);
  set(CURLOPT_PROXY, "");  // outside services are reached directly
  set(CURLOPT_TIMEOUT_MS, limit_ms);
  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 2L);
  set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
  set(CURLOPT_CAINFO, static_cast<const char*>(nullptr));
  set(CURLOPT_CAINFO_BLOB, &blob);
  set(CURLOPT_HTTPHEADER, headers.list);
  set(CURLOPT_HEADERFUNCTION, &on_header);
  set(CURLOPT_HEADERDATA, static_cast<void*>(&t));
  set(CURLOPT_WRITEFUNCTION, &on_body);
  set(CURLOPT_WRITEDATA, static_cast<void*>(&t));
  set(CURLOPT_NOPROGRESS, 0L);
  set(CURLOPT_XFERINFOFUNCTION, &on_progress);
  set(CURLOPT_XFERINFODATA, static_cast<void*>(&t));
  if (request.method != HttpRequest::Method::Get) {
    set(CURLOPT_POST, 1L);
    if (request.method == HttpRequest::Method::Put) set(CURLOPT_CUSTOMREQUEST, "PUT");
    set(CURLOPT_POSTFIELDS, request.body.data());
    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  } else {
    set(CURLOPT_HTTPGET, 1L);
  }
  if (!ok) return fail("клиент http не собрался");

  const CURLcode code = curl_easy_perform(h);
  HttpReply reply;
  if (t.too_large) {
    // A 2xx body cut short would read as a shorter record (or an empty vault): the request
    // fails. Of any other answer the status is what counts, and its body counts as empty.
    const long status = t.head_done ? t.status : t.pending;
    QLOG_INFO(kLog, "ответ со статусом {} длиннее {} байт: прерван", status, kMaxReplyBytes);
    if (status >= 200 && status <= 299) return fail(Error(std::string(kReplyTooLarge), Errc::TooLarge));
    reply.status = status;
    return reply;
  }
  if (code == CURLE_OK) {
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    const char* type = nullptr;
    curl_easy_getinfo(h, CURLINFO_CONTENT_TYPE, &type);
    reply.status = status;
    reply.date = t.date;
    reply.body = request.raw_reply ? std::move(t.body)
                                   : decode_body(t.body, type != nullptr ? std::string_view(type) : std::string_view());
    curl_off_t retry = 0;
    if (curl_easy_getinfo(h, CURLINFO_RETRY_AFTER, &retry) == CURLE_OK && retry > 0) {
      reply.retry_after = std::chrono::seconds(retry);
    }
  } else if (t.head_done && code != CURLE_ABORTED_BY_CALLBACK) {
    reply.status = t.status;  // the head came, the body did not: it counts as empty
    reply.date = t.date;
  } else {
    std::string text = failure_text(h, code);
    QLOG_DEBUG(kLog, "запрос не прошёл: {} ({})", curl_easy_strerror(code), text);
    return fail(std::move(text));
  }
  return reply;
}

}  // namespace

bool is_reply_too_large(const Error& e) { return e.code() == Errc::TooLarge; }

asio::awaitable<Result<HttpReply>> http_send(HttpRequest request, HttpOptions options) {
  if (auto checked = check(request); !checked) co_return std::unexpected(std::move(checked).error());
  if (!options.offload) co_return fail("клиент http не собрался");

  auto transfer = std::make_shared<Transfer>();
  auto initiate = [&](auto handler) {
    using Handler = decltype(handler);
    auto slot = asio::get_associated_cancellation_slot(handler);
    if (slot.is_connected()) slot.assign([transfer](asio::cancellation_type) { transfer->cancel.store(true); });
    auto work = asio::make_work_guard(asio::get_associated_executor(handler));
    // std::function wants a copyable callable; the handler moves through a shared holder.
    auto held = std::make_shared<std::optional<Handler>>(std::move(handler));
    Offload offload = std::move(options.offload);  // the job itself does not keep the pool's owner
    offload([transfer, held, work, request = std::move(request), options = std::move(options)]() mutable {
      auto result = std::make_shared<Result<HttpReply>>(perform(request, options, *transfer));
      asio::post(work.get_executor(), [held, result, work]() mutable {
        Handler h = std::move(**held);
        held->reset();
        asio::get_associated_cancellation_slot(h).clear();
        std::move(h)(std::move(*result));
      });
    });
  };
  auto sending =
      asio::async_initiate<decltype(asio::use_awaitable), void(Result<HttpReply>)>(initiate, asio::use_awaitable);
  co_return co_await std::move(sending);
}

}  // namespace quorl::outside
