// The cloud provider's and the proxy shop's clients against loopback stand-ins: the exact
// requests, the paging limits, the strict number and null rules of the provider's records,
// the shop's field spellings and its one text for a list of no known shape, and the
// statuses each treats specially. No key or token ever shows in a message.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "cloud/timeweb.hpp"
#include "fixtures/process.hpp"
#include "loop.hpp"
#include "shop/proxyline.hpp"
#include "stand_in.hpp"

namespace quorl::cloud {
namespace {

using testing::Answer;
using testing::Loop;
using testing::Recorded;
using testing::StandIn;

// Success gives a fixed placeholder, so a call that wrongly succeeds shows up as a readable
// mismatch against the expected text and r.error() is never touched without an error.
template <class T>
std::string error_of(const Result<T>& r) {
  return r ? std::string("(no error)") : r.error().text();
}

timeweb::Client cloud(const StandIn& s, Loop& loop, std::string_view token = "tw-token") {
  return timeweb::Client(Secret(token), {s.base(), ""}, loop.http());
}

shop::proxyline::Client shop(const StandIn& s, Loop& loop, std::string_view key = "pl-key") {
  return shop::proxyline::Client(Secret(key), {s.base(), ""}, loop.http());
}

// Builds one page of the list. servers_page(2, 5, 101) gives ids 101 and 102 named s0 and s1, with
// meta.total 5. The total is whatever the caller claims and need not agree with count, which is
// how the paging cases describe further pages.
std::string servers_page(std::size_t count, std::optional<std::uint64_t> total, std::int64_t first_id = 1) {
  std::string list;
  for (std::size_t i = 0; i < count; ++i) {
    if (i) list += ",";
    list += fmt::format(R"({{"id":{},"name":"s{}"}})", first_id + static_cast<std::int64_t>(i), i);
  }
  // No total leaves the meta key out altogether, which is a different answer from "meta":null: the
  // paging test accepts the first, the strict reading test refuses the second.
  if (!total) return R"({"servers":[)" + list + "]}";
  return fmt::format(R"({{"servers":[{}],"meta":{{"total":{}}}}})", list, *total);
}

// ---- the provider ------------------------------------------------------------------------

TEST(Timeweb, RequestsCarryTheBearerTokenAndAcceptOnly) {
  // The extra key stands for fields the provider may add: the record must still be read.
  StandIn s([](const Recorded&) { return Answer{200, R"({"projects":[{"id":7,"name":"web","extra":1}]})"}; });
  Loop loop;
  auto projects = loop.run(cloud(s, loop).projects());
  ASSERT_TRUE(projects) << error_of(projects);
  ASSERT_EQ(projects->size(), 1u);
  EXPECT_EQ((*projects)[0].id, 7);
  EXPECT_EQ((*projects)[0].name, "web");
  // The whole request is compared as text, so an added, missing or reordered header fails here.
  // The port differs from run to run, hence the {port} mark.
  EXPECT_EQ(testing::golden(s.requests().at(0)),
            "GET /api/v1/projects\nHost: 127.0.0.1:{port}\nAuthorization: Bearer tw-token\nAccept: application/json\n\n");
}

struct PagingCase {
  std::string name;
  std::function<Answer(std::size_t page)> answer;
  std::size_t requests;
  std::optional<std::size_t> records;  // none: the call fails
};

// The total is compared with the records gathered so far. With 150 servers the first page brings
// 100, so offset 100 is asked; the next 50 make 150 and the paging ends. A total that is never
// reached is cut at 100 pages, and the 100 * 100 = 10000 records gathered are still a success. A
// failing page fails the whole call: the 200 records before it are not handed out.
TEST(Timeweb, PagingStopsOnAnEmptyPageTheTotalOrTheHundredthPage) {
  const std::vector<PagingCase> cases{
      {"empty first page", [](std::size_t) { return Answer{200, servers_page(0, 0)}; }, 1, 0},
      {"150 in two pages",
       [](std::size_t p) { return Answer{200, p == 0 ? servers_page(100, 150) : servers_page(50, 150, 101)}; }, 2,
       150},
      {"a full page without meta is the last", [](std::size_t) { return Answer{200, servers_page(100, std::nullopt)}; },
       1, 100},
      {"a total that never drops", [](std::size_t) { return Answer{200, servers_page(100, 1000000)}; }, 100, 10000},
      {"the third page fails",
       [](std::size_t p) { return p == 2 ? Answer{500, "сломалось"} : Answer{200, servers_page(100, 1000)}; }, 3,
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The page is worked out from the request itself, so offset=200 gets page 2. The offset has to
    // be the last query parameter or be followed by something that is not a digit, as stoul stops
    // there.
    StandIn s([&](const Recorded& r) {
      const auto offset = r.target.substr(r.target.find("offset=") + 7);
      return c.answer(std::stoul(offset) / 100);
    });
    Loop loop;
    auto servers = loop.run(cloud(s, loop).servers());
    const auto requests = s.requests();
    // A fatal check: with the wrong number of requests the comparisons below would only add noise.
    ASSERT_EQ(requests.size(), c.requests);
    // Each offset grows by the page limit, not by the number of records received.
    for (std::size_t i = 0; i < requests.size(); ++i)
      EXPECT_EQ(requests[i].target, fmt::format("/api/v1/servers?limit=100&offset={}", i * 100));
    if (c.records) {
      ASSERT_TRUE(servers) << error_of(servers);
      EXPECT_EQ(servers->size(), *c.records);
    } else {
      EXPECT_EQ(error_of(servers), "Timeweb ответил 500: сломалось");
    }
  }
}

// The first page holds one record of a claimed two, so a second page must be asked for although
// the first was far from full. The second has no meta and ends the list.
TEST(Timeweb, DedicatedServersPageTheSameWay) {
  StandIn s([](const Recorded& r) {
    // "offset=100" does not end with "offset=0", since the equals sign is part of the match, so
    // the two pages cannot be confused.
    const bool first = r.target.ends_with("offset=0");
    return Answer{200, first ? R"({"dedicated_servers":[{"id":1,"name":"d1","ip":null,"project_id":null}],"meta":{"total":2}})"
                             : R"({"dedicated_servers":[{"id":2,"name":"d2","ip":" 10.0.0.2 ","password":"pw","project_id":-3}]})"};
  });
  Loop loop;
  auto list = loop.run(cloud(s, loop).dedicated_servers());
  ASSERT_TRUE(list) << error_of(list);
  ASSERT_EQ(list->size(), 2u);
  // A null ip or project_id becomes an empty optional and does not fail the record.
  EXPECT_FALSE((*list)[0].ip);
  EXPECT_FALSE((*list)[0].project_id);
  EXPECT_EQ((*list)[1].ip, " 10.0.0.2 ");  // as the provider sent it
  EXPECT_EQ((*list)[1].project_id, -3);
  // One record came, yet the next offset is 100: the step is the limit.
  EXPECT_EQ(s.requests().at(1).target, "/api/v1/dedicated-servers?limit=100&offset=100");
}

// The error is the beginning of the reader's message, after the provider's own prefix. An empty
// server selects the body with a null meta instead of a list element.
struct ReadCase {
  std::string name;
  std::string server;  // one element of "servers"
  std::string error;   // empty: readable
};

// Null is accepted field by field: ips and root_pass may be null, networks and meta may not. The
// column is the last character of the offending value: the 12 characters of {"servers":[ and the 6
// of {"id": put the three characters of 1.0 at columns 19 to 21. The id 9223372036854775808 is one
// above the largest i64.
TEST(Timeweb, ServerRecordsAreReadStrictly) {
  const std::string unreadable = "Timeweb ответил непонятным: ";
  const std::vector<ReadCase> cases{
      {"minimal", R"({"id":1,"name":"a"})", ""},
      {"negative id", R"({"id":-5,"name":"a"})", ""},
      {"unknown keys anywhere",
       R"({"id":1,"name":"a","status":"on","networks":[{"type":"public","x":1,"ips":[{"type":"ipv4","ip":"1.2.3.4","is_main":true,"y":2}]}]})",
       ""},
      {"ips null or absent", R"({"id":1,"name":"a","networks":[{"type":"public","ips":null},{"type":"local"}]})", ""},
      {"root_pass null", R"({"id":1,"name":"a","root_pass":null})", ""},
      {"id 1.0", R"({"id":1.0,"name":"a"})", "invalid type: floating point `1.0`, expected i64 at line 1 column 21"},
      {"id as digits", R"({"id":"5","name":"a"})", "invalid type: string \"5\", expected i64 at line 1 column 21"},
      {"id above i64", R"({"id":9223372036854775808,"name":"a"})", "invalid value"},
      {"networks null", R"({"id":1,"name":"a","networks":null})", "invalid type: null, expected a sequence"},
      {"address without is_main", R"({"id":1,"name":"a","networks":[{"type":"public","ips":[{"type":"ipv4","ip":"1.2.3.4"}]}]})",
       "missing field `is_main`"},
      {"name twice", R"({"id":1,"name":"a","name":"b"})", "duplicate field `name`"},
      {"meta null", "", "invalid type: null, expected struct Meta"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The total of 1 matches the single element, so a readable case is a complete page.
    const std::string body =
        c.server.empty() ? R"({"servers":[],"meta":null})" : R"({"servers":[)" + c.server + R"(],"meta":{"total":1}})";
    StandIn s([&](const Recorded&) { return Answer{200, body}; });
    Loop loop;
    // Asks for a single page by its path, without the paging loop, so exactly the record under
    // test decides the outcome.
    auto page = loop.run(cloud(s, loop).get(timeweb::project_servers_path(42)));
    EXPECT_EQ(s.requests().at(0).target, "/api/v1/projects/42/resources/servers");
    if (c.error.empty()) {
      ASSERT_TRUE(page) << error_of(page);
      EXPECT_EQ(page->servers.size(), 1u);
    } else {
      // Only the beginning is compared, so most cases can leave out the position that follows. The
      // full text is printed if they differ.
      EXPECT_TRUE(error_of(page).starts_with(unreadable + c.error)) << error_of(page);
    }
  }
}

// The 401 comes with a well-formed project list and must still fail, and the 403 must not quote
// its body. A 404 has no text of its own: the body is quoted with the spaces around it removed.
// Only the 200 reaches the reader, which reports the missing key at the closing brace, column 14.
TEST(Timeweb, SpecialStatusesWinWhateverTheBody) {
  struct Case {
    int status;
    std::string body;
    std::string error;
  };
  const std::vector<Case> cases{
      {401, R"({"projects":[]})", "Timeweb не признал токен: он неверный или отозван"},
      {403, "нельзя", "Токен есть, но читать серверы им нельзя — нужны права на просмотр"},
      {404, "  нет такого  ", "Timeweb ответил 404: нет такого"},
      {200, R"({"project":[]})", "Timeweb ответил непонятным: missing field `projects` at line 1 column 14"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    StandIn s([&](const Recorded&) { return Answer{c.status, c.body}; });
    Loop loop;
    EXPECT_EQ(error_of(loop.run(cloud(s, loop).projects())), c.error);
  }
}

// A line break in the token would end the Authorization header and start another one, as the first
// token tries to do.
TEST(Timeweb, ATokenWithALineBreakOrNulIsRefusedBeforeSending) {
  StandIn s([](const Recorded&) { return Answer{200, R"({"projects":[]})"}; });
  Loop loop;
  // The length 6 is given because a plain literal would end at the NUL and leave the harmless
  // token "tok".
  for (std::string token : {std::string("tok\r\nX-Evil: 1"), std::string("tok\nen"), std::string("tok\0en", 6)}) {
    const std::string error = error_of(loop.run(cloud(s, loop, token).projects()));
    EXPECT_EQ(error, "Timeweb недоступен: в заголовке Authorization недопустимый символ");
  }
  EXPECT_TRUE(s.requests().empty());
}

// ---- the shop ------------------------------------------------------------------------------

const char* const kProxy = R"({"id":"abc","ip":"1.2.3.4","port_http":8080,"port_socks5":1080,"user":"u","pass":"p","country":"de","date_end":"2027-01-01"})";

// A count of 0 and no count differ: the first is a readable empty list, the second a failure.
struct ListCase {
  std::string name;
  std::string body;
  std::optional<std::size_t> count;  // none: unreadable with the list text
};

// A list is either a bare array or sits under one of the keys data, proxies or result; two of
// these at once are refused, even when both are empty. ip and host are spellings of one field, so
// giving both fails the record. An id may be null but not absent. A port is a bare whole number up
// to 65535, or null: 65536, "8080" and 1080.0 all fail. One bad element fails the whole list.
TEST(ProxyLine, ListFormsAndTheirFailures) {
  const std::vector<ListCase> cases{
      {"empty array", "[]", 0},
      {"data empty", R"({"data":[]})", 0},
      {"proxies beside status", std::string(R"({"status":"ok","proxies":[)") + kProxy + "]}", 1},
      {"result", std::string(R"({"result":[)") + kProxy + "," + kProxy + "]}", 2},
      {"bare array", std::string("[") + kProxy + "]", 1},
      {"data and result", R"({"data":[],"result":[]})", std::nullopt},
      {"data is an object", R"({"data":{}})", std::nullopt},
      {"no list key", R"({"items":[]})", std::nullopt},
      {"ip and host", R"([{"id":1,"ip":"a","host":"b"}])", std::nullopt},
      {"no id", R"([{"ip":"a"}])", std::nullopt},
      {"no address", R"([{"id":1}])", std::nullopt},
      {"id null", R"([{"id":null,"ip":"a"}])", 1},
      {"port in quotes", R"([{"id":1,"ip":"a","port_http":"8080"}])", std::nullopt},
      {"port above 65535", R"([{"id":1,"ip":"a","port_socks5":65536}])", std::nullopt},
      {"negative port", R"([{"id":1,"ip":"a","http_port":-1}])", std::nullopt},
      {"port with a fraction", R"([{"id":1,"ip":"a","socks_port":1080.0}])", std::nullopt},
      {"ports null", R"([{"id":1,"ip":"a","port_http":null,"port_socks":null}])", 1},
      {"country a number", R"([{"id":1,"ip":"a","country":7}])", std::nullopt},
      {"one bad element", std::string("[") + kProxy + R"(,{"id":2}])", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The reader is called directly, so the messages here have no service name in front.
    auto list = shop::proxyline::read_proxy_list(c.body);
    if (c.count) {
      ASSERT_TRUE(list) << error_of(list);
      EXPECT_EQ(list->size(), *c.count);
    } else {
      EXPECT_EQ(error_of(list), shop::proxyline::kNoListForm);
    }
  }
  // A syntax error is the reader's own, with its position.
  EXPECT_NE(error_of(shop::proxyline::read_proxy_list("[{")), shop::proxyline::kNoListForm);
  EXPECT_NE(error_of(shop::proxyline::read_proxy_list("[{")).find("line 1"), std::string::npos);
}

// The three texts hold the same proxy. The second also reverses the order of the keys, so the
// result may not depend on it.
TEST(ProxyLine, EverySpellingReadsTheSame) {
  auto first = shop::proxyline::read_proxy_list(std::string("[") + kProxy + "]");
  auto other = shop::proxyline::read_proxy_list(
      R"([{"expired_at":"2027-01-01","password":"p","login":"u","socks_port":1080,"http_port":8080,"host":"1.2.3.4","country":"de","id":"abc"}])");
  auto third = shop::proxyline::read_proxy_list(
      R"([{"id":"abc","ip":"1.2.3.4","port_http":8080,"port_socks":1080,"username":"u","pass":"p","country":"de","end_date":"2027-01-01"}])");
  // Fatal, because the element access below needs all three lists.
  ASSERT_TRUE(first && other && third);
  // Both variants are compared with the first, so agreement with it is agreement among all three.
  for (const auto* list : {&*other, &*third}) {
    const auto& a = (*first)[0];
    const auto& b = (*list)[0];
    EXPECT_EQ(a.id, b.id);
    EXPECT_EQ(a.ip, b.ip);
    EXPECT_EQ(a.port_http, b.port_http);
    EXPECT_EQ(a.port_socks5, b.port_socks5);
    EXPECT_EQ(a.user, b.user);
    EXPECT_EQ(a.pass, b.pass);
    EXPECT_EQ(a.country, b.country);
    EXPECT_EQ(a.date_end, b.date_end);
  }
}

// A string id loses its quotes, while any other value becomes its compact JSON text: the space in
// [1, 2] goes, but b stays before a. A null id thus turns into the word null.
TEST(ProxyLine, ExternalIds) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {R"("abc")", "abc"}, {"12345", "12345"}, {"null", "null"}, {R"({"b":[1, 2],"a":"x"})", R"({"b":[1,2],"a":"x"})"}};
  for (const auto& [id, want] : cases) {
    // The id is spliced in as raw JSON, which is why the string case carries its own quotes.
    auto list = shop::proxyline::read_proxy_list(R"([{"id":)" + id + R"(,"ip":"h"}])");
    ASSERT_TRUE(list) << id;
    EXPECT_EQ(shop::proxyline::external_id((*list)[0]), want);
  }
}

TEST(ProxyLine, TheKeyTravelsInTheQueryAndNowhereElse) {
  StandIn s([](const Recorded& r) {
    // Every path but the balance gets an empty list, which is enough for proxies() to succeed.
    return r.target.starts_with("/api/balance/") ? Answer{200, R"({"balance":12.5})"} : Answer{200, "[]"};
  });
  Loop loop;
  auto balance = loop.run(shop(s, loop).balance());
  ASSERT_TRUE(balance) << error_of(balance);
  EXPECT_EQ(balance->balance, 12.5);
  // The answer has no balance_partner, and an absent figure reads as zero.
  EXPECT_EQ(balance->balance_partner, 0);
  ASSERT_TRUE(loop.run(shop(s, loop).proxies()));
  const auto requests = s.requests();
  // Comparing the full text also shows that there is no Authorization header, so the key appears
  // in the query alone. In the second request it follows the parameter that is already there.
  EXPECT_EQ(testing::golden(requests.at(0)), "GET /api/balance/?key=pl-key\nHost: 127.0.0.1:{port}\nAccept: application/json\n\n");
  EXPECT_EQ(testing::golden(requests.at(1)),
            "GET /api/proxies/?status=active&key=pl-key\nHost: 127.0.0.1:{port}\nAccept: application/json\n\n");
}

// An absent balance is accepted but a null one is not. Whole numbers are read as well as
// fractions; digits in quotes are refused.
TEST(ProxyLine, BalanceReadsStrictly) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"{}", ""},
      {R"({"balance":3,"balance_partner":0.5})", ""},
      {R"({"balance":"5"})", "ProxyLine ответил непонятным: invalid type: string \"5\", expected f64 at line 1 column 14"},
      {R"({"balance":null})", "ProxyLine ответил непонятным: invalid type: null, expected f64"},
      {R"({"balance":1,"balance":2})", "ProxyLine ответил непонятным: duplicate field `balance`"},
  };
  for (const auto& [body, error] : cases) {
    SCOPED_TRACE(body);
    StandIn s([&](const Recorded&) { return Answer{200, body}; });
    Loop loop;
    auto balance = loop.run(shop(s, loop).balance());
    // An empty error marks a body that must be read. The others are compared by their beginning,
    // as two of them leave out the position.
    if (error.empty()) EXPECT_TRUE(balance) << error_of(balance);
    else EXPECT_TRUE(error_of(balance).starts_with(error)) << error_of(balance);
  }
}

// The exact texts prove that the key is absent. The shop treats 403 as it does 401, unlike the
// provider, whose 403 speaks of missing rights.
TEST(ProxyLine, FailuresNeverShowTheKey) {
  const std::string key = "secret-shop-key-123";
  struct Case {
    int status;
    std::string body;
    std::string error;
  };
  const std::vector<Case> cases{
      {401, "[]", "ProxyLine не признал токен: он неверный или отозван"},
      {403, R"({"data":[]})", "ProxyLine не признал токен: он неверный или отозван"},
      {500, "ой", "ProxyLine ответил 500: ой"},
      {200, R"({"data":{}})", "ProxyLine ответил непонятным: data did not match any variant of untagged enum ProxyList"},
  };
  for (const auto& c : cases) {
    StandIn s([&](const Recorded&) { return Answer{c.status, c.body}; });
    Loop loop;
    EXPECT_EQ(error_of(loop.run(shop(s, loop, key).proxies())), c.error);
  }
  // A key with a line break would add to the request line: refused before anything is sent.
  {
    StandIn s([](const Recorded&) { return Answer{200, "[]"}; });
    Loop loop;
    EXPECT_EQ(error_of(loop.run(shop(s, loop, "key\r\nX-Evil: 1").proxies())),
              "ProxyLine недоступен: в адресе недопустимый символ");
    EXPECT_TRUE(s.requests().empty());
  }
  // Nobody listens: the HTTP client's text, without the address.
  Loop loop;
  shop::proxyline::Client closed(Secret(key), {fmt::format("http://127.0.0.1:{}", fixtures::free_port()), ""}, loop.http());
  const std::string error = error_of(loop.run(closed.proxies()));
  // The rest of the text depends on how the connection failed, so only the prefix is fixed; the
  // key and the host are then ruled out one by one.
  EXPECT_TRUE(error.starts_with("ProxyLine недоступен: ")) << error;
  EXPECT_EQ(error.find(key), std::string::npos) << error;
  EXPECT_EQ(error.find("127.0.0.1"), std::string::npos) << error;
}

}  // namespace
}  // namespace quorl::cloud
