#include "frame.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quorl::server::ws {
namespace {

std::string nested(std::size_t depth) {
  // {"id":1,"method":"m","params":[[...]]}: the object is the first level.
  return R"({"id":1,"method":"m","params":)" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}";
}

TEST(ReadRequest, ReadableFrames) {
  struct Case {
    std::string text;
    std::uint64_t id;
    std::string method;
    std::string params;  // as compact JSON
  };
  const Case cases[] = {
      {R"({"id":1,"method":"auth.status"})", 1, "auth.status", "null"},
      {R"({"id":1,"method":"auth.status","params":null})", 1, "auth.status", "null"},
      {R"( {"params":{"a":[1,2]},"method":"m","id":7,"extra":true} )", 7, "m", R"({"a":[1,2]})"},
      {R"([5,"auth.status"])", 5, "auth.status", "null"},
      {R"([5,"m",{"x":1}])", 5, "m", R"({"x":1})"},
      {R"({"id":18446744073709551615,"method":"m"})", 18446744073709551615ull, "m", "null"},
      {R"({"id":0,"method":""})", 0, "", "null"},
      // Inside the parameters the last of two equal keys wins.
      {R"({"id":2,"method":"m","params":{"a":1,"a":2}})", 2, "m", R"({"a":2})"},
      {"\n\t{\"id\":3,\"method\":\"m\"}\r\n", 3, "m", "null"},
      {nested(127), 1, "m", std::string(126, '[') + std::string(126, ']')},
  };
  for (const auto& c : cases) {
    auto r = read_request(c.text);
    ASSERT_TRUE(r.has_value()) << c.text;
    EXPECT_EQ(r->id, c.id) << c.text;
    EXPECT_EQ(r->method, c.method) << c.text;
    EXPECT_EQ(json::write(r->params), c.params) << c.text;
  }
}

TEST(ReadRequest, UnreadableFrames) {
  const std::string cases[] = {
      "",
      "not json",
      R"({"id":-1,"method":"m"})",
      R"({"id":1.5,"method":"m"})",
      R"({"id":1.0,"method":"m"})",
      R"({"id":1e0,"method":"m"})",
      R"({"id":"1","method":"m"})",
      R"({"id":null,"method":"m"})",
      R"({"id":18446744073709551616,"method":"m"})",
      R"({"method":"m"})",
      R"({"id":1})",
      R"({"id":1,"method":2})",
      R"({"id":1,"method":null})",
      R"({"id":1,"method":"m"} x)",
      R"({"id":1,"method":"m"}{})",
      R"({"id":1,"id":2,"method":"m"})",
      R"({"id":1,"method":"m","params":1,"params":2})",
      R"({"id":1,"method":"m","x":1,"x":1})",
      R"([1])",
      R"([1,"m",null,4])",
      R"(["1","m"])",
      R"(42)",
      R"("text")",
      nested(128),
  };
  for (const auto& text : cases) EXPECT_FALSE(read_request(text).has_value()) << text;
}

TEST(WriteReply, KeysSortedAtEveryLevelAndTheWholeCauseChain) {
  auto result = json::parse(R"({"zeta":1,"alpha":{"b":2,"a":1}})");
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(write_success(18446744073709551615ull, *result),
            R"({"id":18446744073709551615,"ok":true,"result":{"alpha":{"a":1,"b":2},"zeta":1}})");
  EXPECT_EQ(write_success(3, nullptr), R"({"id":3,"ok":true,"result":null})");
  // A result written to text already goes in as it is; the same text as a string is quoted.
  EXPECT_EQ(write_success(6, json::prewritten(R"([{"b":1,"a":2}])")), R"({"id":6,"ok":true,"result":[{"b":1,"a":2}]})");
  EXPECT_EQ(write_success(7, json::Value("[]")), R"({"id":7,"ok":true,"result":"[]"})");

  const Error plain = Error("нет файла").wrap("не прочитать").wrap("отказ");
  EXPECT_EQ(write_failure(4, plain),
            R"({"error":{"code":"error","message":"отказ: не прочитать: нет файла"},"id":4,"ok":false})");
  const Error auth = Error::auth_failed("сервер не принял пароль").wrap("не войти на web");
  EXPECT_EQ(write_failure(5, auth),
            R"({"error":{"code":"auth_failed","message":"не войти на web: сервер не принял пароль"},"id":5,"ok":false})");
}

// The event writer's short cut must give exactly the general writer's text, for the
// events it takes and for every shape it hands on.
TEST(WriteEvent, SameTextAsTheGeneralWriterInDeclaredOrder) {
  const std::string base64_4k = [] {
    std::string s;
    for (int i = 0; s.size() < 5464; ++i) s += "QUJDRGVmZ2hpams+Lz0=";
    return s;
  }();
  json::Object data;
  data["event"] = "shell.data";
  data["sessionId"] = "9b1d0c1e-0000-4000-8000-000000000001";
  data["data"] = base64_4k;
  json::Object numbers;
  numbers["event"] = "transfer.progress";
  numbers["transferId"] = "t";
  numbers["transferred"] = std::uint64_t{18446744073709551615ull};
  numbers["total"] = std::int64_t{-9223372036854775807 - 1};
  numbers["bytesPerSecond"] = 0;
  const json::Value cases[] = {
      json::Value(data),
      json::Value(numbers),
      // Strings the short cut may not copy as they are: escapes, control bytes, DEL,
      // UTF-8 (valid and not), a quote in a key.
      *json::parse(R"({"event":"ssh.trace","traceId":"a\"b\\c","stage":"line\nnext\ttab"})"),
      *json::parse(R"({"event":"e","message":"нет соединения"})"),
      *json::parse(R"({"event":"e","message":"\u0001\u001f\u007f"})"),
      *json::parse(R"({"ke\"y":"v"})"),
      json::Value(json::Object{{"event", "e"}, {"bad", std::string("a\xC3(b\xFF", 6)}}),
      // Shapes it hands on: nested values, doubles, booleans, null, not an object.
      *json::parse(R"({"event":"e","nested":{"z":1,"a":[1,2]}})"),
      *json::parse(R"({"event":"e","rate":1.5,"ok":true,"none":null})"),
      *json::parse(R"({})"),
      *json::parse(R"(["event",1])"),
      json::Value("text"),
  };
  for (const auto& c : cases) EXPECT_EQ(write_event(c), json::write(c, json::Order::Declared));
  EXPECT_EQ(write_event(json::Value(data)),
            R"({"event":"shell.data","sessionId":"9b1d0c1e-0000-4000-8000-000000000001","data":")" + base64_4k +
                R"("})");
}

}  // namespace
}  // namespace quorl::server::ws
