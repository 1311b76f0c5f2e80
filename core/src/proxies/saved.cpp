/*
 * Keeps a profile's proxies in the proxies table, with the password sealed in a column of its own.
 * Statements are bound to the user and profile of the scope, so a proxy id from another profile
 * matches nothing. The methods that write a password settle and seal it through seal_secret first,
 * then lock the database for the statement, and read the row back through get once that lock is
 * gone. A Proxy only tells whether a secret exists; the password itself leaves through secrets.
 */
#include "proxies/saved.hpp"

#include <fmt/format.h>

#include "store/clock.hpp"
#include "store/database.hpp"
#include "store/record_text.hpp"
#include "util/ids.hpp"

namespace quorl::proxies {

using store::Scope;
namespace sql = store::sql;
namespace record_text = store::record_text;
using store::now;

namespace {

using model::Proxy;
using model::ProxyInput;
using model::ProxySource;
using model::ProxyStatus;

constexpr std::string_view kProxyNotFound = "Прокси не найден";

// proxy_from_row reads these columns by position, so a change of order or number here has to be
// matched there. The secret itself is not selected, only whether there is one.
#define PROXY_COLUMNS                                                                                          \
  "id, label, protocol, host, port, username, secret IS NOT NULL, country, source, external_id, tags, "        \
  "expires_at, status, checked_at, created_at"

// Expects a row selected with PROXY_COLUMNS. A protocol, source or status text the model does not
// know falls back to Socks5, Manual or Unknown, and unreadable tags to an empty list, so such a
// row still loads.
Result<Proxy> proxy_from_row(const sql::Stmt& row) {
  Proxy p;
  p.id = row.text(0);
  p.label = row.text(1);
  p.protocol = model::proxy_protocol_from_text(row.text_view(2)).value_or(model::ProxyProtocol::Socks5);
  p.host = row.text(3);
  auto port = row.int64(4);
  // Checked while still 64 bits wide, since narrowing would turn 65536 into port 0. The error
  // fails the row, and with it the whole result of list.
  if (port < 0 || port > 65535) return fail(fmt::format("значение {} в столбце 4 не помещается в u16", port));
  p.port = static_cast<std::uint16_t>(port);
  p.username = row.opt_text(5);
  p.hasSecret = row.int64(6) != 0;
  p.country = row.opt_text(7);
  p.source = model::proxy_source_from_text(row.text_view(8)).value_or(ProxySource::Manual);
  p.externalId = row.opt_text(9);
  p.tags = record_text::read_text_list(row.text(10)).value_or(std::vector<std::string>{});
  p.expiresAt = row.opt_text(11);
  p.status = model::proxy_status_from_text(row.text_view(12)).value_or(ProxyStatus::Unknown);
  p.checkedAt = row.opt_text(13);
  p.createdAt = row.text(14);
  return p;
}

}  // namespace

// A missing row and a row without a password both come back as nothing, so callers need another
// way to learn whether the proxy exists.
Result<std::optional<Bytes>> SavedProxies::stored_secret(const Scope& scope, std::string_view proxy_id) {
  auto g = QTRY(db_.lock());
  auto stmt = QTRY(g.sql().prepare("SELECT secret FROM proxies WHERE user_id = ?1 AND profile_id = ?2 AND id = ?3"));
  stmt.bind_all(scope.user_id, scope.profile_id, proxy_id);
  if (!QTRY(stmt.step())) return std::nullopt;
  return stmt.opt_blob(0);
}

// Decides which password a write stores: the input's if it has one, else the stored one unless
// forgetSecret is set, else none. With forgetSecret and a new password together, the new one is
// sealed.
Result<std::optional<Bytes>> SavedProxies::seal_secret(const ProxyInput& input, const std::optional<Bytes>& stored) {
  std::optional<Secret> password;
  // With forgetSecret the old blob is not opened, so one that no longer unseals can still be
  // dropped or replaced. Without it, a failure to open stops the write even when the input brings
  // a new password.
  if (stored && !input.forgetSecret) {
    auto plain = QTRY(db_.key().open(*stored));
    password = QTRY(record_text::read_stored_proxy_secret(plain.view())).password;
  }
  if (input.password) password = input.password;
  // No password means no blob, which hasSecret relies on: it is read from "secret IS NOT NULL".
  if (!password) return std::nullopt;
  Secret text(record_text::write(model::StoredProxySecret{std::move(password)}));
  return QTRY(db_.key().seal(text.view()));
}

Result<std::vector<Proxy>> SavedProxies::list(const Scope& scope) {
  auto g = QTRY(db_.lock());
  auto stmt = QTRY(g.sql().prepare(
      "SELECT " PROXY_COLUMNS " FROM proxies WHERE user_id = ?1 AND profile_id = ?2 ORDER BY label COLLATE NOCASE"));
  stmt.bind_all(scope.user_id, scope.profile_id);
  std::vector<Proxy> proxies;
  while (QTRY(stmt.step())) proxies.push_back(QTRY(proxy_from_row(stmt)));
  return proxies;
}

Result<Proxy> SavedProxies::get(const Scope& scope, std::string_view proxy_id) {
  auto g = QTRY(db_.lock());
  auto stmt =
      QTRY(g.sql().prepare("SELECT " PROXY_COLUMNS " FROM proxies WHERE user_id = ?1 AND profile_id = ?2 AND id = ?3"));
  stmt.bind_all(scope.user_id, scope.profile_id, proxy_id);
  if (!QTRY(stmt.step())) return fail(std::string(kProxyNotFound));
  return proxy_from_row(stmt);
}

// There is no earlier secret to fall back on, so forgetSecret changes nothing here. status and
// checked_at are left out of the INSERT and start at the table's defaults.
Result<Proxy> SavedProxies::create(const Scope& scope, const ProxyInput& input, ProxySource source,
                              std::optional<std::string_view> external_id) {
  auto id = QTRY(util::new_id());
  auto secret = QTRY(seal_secret(input, std::nullopt));
  {
    // The guard ends with this block, before get takes the lock for itself.
    auto g = QTRY(db_.lock());
    auto stmt = QTRY(g.sql().prepare(
        "INSERT INTO proxies (id, user_id, profile_id, label, protocol, host, port, username, secret, country, source, "
        "external_id, tags, expires_at, created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, "
        "?14, ?15)"));
    stmt.bind_all(id, scope.user_id, scope.profile_id, input.label, model::text(input.protocol), input.host,
                  input.port, input.username, secret, input.country, model::text(source), external_id,
                  record_text::write_text_list(input.tags), input.expiresAt, now());
    QTRY(stmt.run());
  }
  return get(scope, id);
}

// The statement always writes the secret column, so the stored password is read first and sealed
// again to survive an input without one. Source, shop id and the result of the last check stay as
// they are.
Result<Proxy> SavedProxies::update(const Scope& scope, std::string_view proxy_id, const ProxyInput& input) {
  auto stored = QTRY(stored_secret(scope, proxy_id));
  auto secret = QTRY(seal_secret(input, stored));
  {
    auto g = QTRY(db_.lock());
    auto stmt = QTRY(g.sql().prepare(
        "UPDATE proxies SET label = ?1, protocol = ?2, host = ?3, port = ?4, username = ?5, secret = ?6, country = ?7, "
        "tags = ?8, expires_at = ?9 WHERE user_id = ?10 AND profile_id = ?11 AND id = ?12"));
    stmt.bind_all(input.label, model::text(input.protocol), input.host, input.port, input.username, secret,
                  input.country, record_text::write_text_list(input.tags), input.expiresAt, scope.user_id,
                  scope.profile_id, proxy_id);
    QTRY(stmt.run());
    // SQLite counts matched rows even when their values stay the same, so zero means the id is not
    // in this scope.
    if (stmt.changes() == 0) return fail(std::string(kProxyNotFound));
  }
  return get(scope, proxy_id);
}

Status SavedProxies::remove(const Scope& scope, std::string_view proxy_id) {
  auto g = QTRY(db_.lock());
  auto stmt = QTRY(g.sql().prepare("DELETE FROM proxies WHERE user_id = ?1 AND profile_id = ?2 AND id = ?3"));
  stmt.bind_all(scope.user_id, scope.profile_id, proxy_id);
  QTRY(stmt.run());
  if (stmt.changes() == 0) return fail(std::string(kProxyNotFound));
  return {};
}

// Stamps the time of the check along with its result. Unlike in remove, an id that matches no row
// is not an error.
Status SavedProxies::set_status(const Scope& scope, std::string_view proxy_id, ProxyStatus status) {
  auto g = QTRY(db_.lock());
  auto stmt = QTRY(g.sql().prepare(
      "UPDATE proxies SET status = ?1, checked_at = ?2 WHERE user_id = ?3 AND profile_id = ?4 AND id = ?5"));
  stmt.bind_all(model::text(status), now(), scope.user_id, scope.profile_id, proxy_id);
  return stmt.run();
}

Result<Proxy> SavedProxies::upsert_from_shop(const Scope& scope, std::string_view external_id,
                                        const ProxyInput& input) {
  std::optional<std::string> id;
  {
    auto g = QTRY(db_.lock());
    // The literal has to equal the text create stores for the shop source, or the lookup would
    // miss earlier shop rows and go on to create.
    auto stmt = QTRY(g.sql().prepare(
        "SELECT id FROM proxies WHERE user_id = ?1 AND profile_id = ?2 AND source = 'proxyline' AND external_id = ?3"));
    stmt.bind_all(scope.user_id, scope.profile_id, external_id);
    if (QTRY(stmt.step())) id = stmt.text(0);
  }
  if (!id) return create(scope, input, ProxySource::Proxyline, external_id);
  auto stored = QTRY(stored_secret(scope, *id));
  auto secret = QTRY(seal_secret(input, stored));
  {
    auto g = QTRY(db_.lock());
    auto stmt = QTRY(g.sql().prepare(
        "UPDATE proxies SET protocol = ?1, host = ?2, port = ?3, username = ?4, secret = ?5, country = ?6, "
        "expires_at = ?7 WHERE user_id = ?8 AND profile_id = ?9 AND id = ?10"));
    stmt.bind_all(model::text(input.protocol), input.host, input.port, input.username, secret, input.country,
                  input.expiresAt, scope.user_id, scope.profile_id, *id);
    QTRY(stmt.run());
  }
  // The UPDATE does not check its row count; a row deleted since the lookup is reported by get as
  // not found.
  return get(scope, *id);
}

Result<ProxyCredentials> SavedProxies::secrets(const Scope& scope, std::string_view proxy_id) {
  // Goes first so that an unknown id is an error; stored_secret alone would make it look like a
  // proxy without a password.
  auto proxy = QTRY(get(scope, proxy_id));
  auto stored = QTRY(stored_secret(scope, proxy_id));
  if (!stored) return ProxyCredentials{proxy.username, std::nullopt};
  auto plain = QTRY(db_.key().open(*stored));
  auto record = QTRY(record_text::read_stored_proxy_secret(plain.view()));
  return ProxyCredentials{proxy.username, std::move(record.password)};
}

}  // namespace quorl::proxies
