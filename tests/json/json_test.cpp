/*
 * Checks a JSON reader and writer against exact text: the bytes written, the wording and position
 * of each refusal, and where tree nodes sit in their source. Most tests take a table of inputs
 * through parse and compare what write, or the error's text, gives back. Strings the reader would
 * refuse are built directly as boost values to reach the writer. The tree tests use parse_tree,
 * which keeps repeated members and source positions, and cross between the two forms with to_value
 * and to_node. One test compares processor times, so its result depends on measurement as well as
 * on output.
 */
#include <time.h>

#include <chrono>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "json/json.hpp"
#include "json/tree.hpp"

namespace quorl::json {
namespace {

struct RoundTrip {
  std::string_view text;
  std::string_view sorted;
  std::string_view declared;
};

// Each value is written sorted first and then in declared order, so a sort that disturbed the
// value itself would show in the second result. write_secret must give the same bytes as write; it
// differs here in returning a holder that is read through view().
TEST(JsonWriter, CompactFormsInBothKeyOrders) {
  const RoundTrip cases[] = {
      {R"({"b":1,"a":{"z":null,"B":[true,false]},"":"x"})", R"({"":"x","a":{"B":[true,false],"z":null},"b":1})",
       R"({"b":1,"a":{"z":null,"B":[true,false]},"":"x"})"},
      // byte order: upper case before lower case, "hostId" before "hosts"
      {R"({"hosts":1,"hostId":2,"bindPort":3,"bindAddr":4})", R"({"bindAddr":4,"bindPort":3,"hostId":2,"hosts":1})",
       R"({"hosts":1,"hostId":2,"bindPort":3,"bindAddr":4})"},
      // non-ASCII keys sort after ASCII ones (bytes compared unsigned)
      {R"({"я":1,"z":2})", R"({"z":2,"я":1})", R"({"я":1,"z":2})"},
      {" [ 1 , -2 , 18446744073709551615 , {} , [] ] ", "[1,-2,18446744073709551615,{},[]]",
       "[1,-2,18446744073709551615,{},[]]"},
  };
  for (const auto& c : cases) {
    auto v = parse(c.text);
    // Stops the test here, because the lines below dereference v.
    ASSERT_TRUE(v) << c.text << ": " << v.error().text();
    EXPECT_EQ(write(*v, Order::Sorted), c.sorted) << c.text;
    EXPECT_EQ(write(*v, Order::Declared), c.declared) << c.text;
    EXPECT_EQ(write_secret(*v, Order::Sorted).view(), c.sorted) << c.text;
    EXPECT_EQ(write_secret(*v, Order::Declared).view(), c.declared) << c.text;
  }
}

// The digits are the fewest that read back to the same number, and a float without a fraction or
// exponent gains ".0" so it stays distinct from an integer: 80.0 keeps it, 80 has none. Plain
// notation holds at 1e15 and 0.00001, and the exponent form is used at 1e16 and 0.000001. A number
// too small to represent becomes 0.0, while one too large is refused by the reader.
TEST(JsonWriter, FloatsInShortestFormKeepingAFraction) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"80.0", "80.0"},       {"80", "80"},          {"0.1", "0.1"},
      {"1e300", "1e300"},     {"1.5e-7", "1.5e-7"},  {"1e16", "1e16"},
      {"1e15", "1000000000000000.0"},                {"0.00001", "0.00001"},
      {"0.000001", "1e-6"},   {"-0.0", "-0.0"},      {"123.456", "123.456"},
      {"2.5E+3", "2500.0"},   {"1e-999", "0.0"},     {"5e-324", "5e-324"},
      {"1.7976931348623157e308", "1.7976931348623157e308"},
      {"0.30000000000000004", "0.30000000000000004"},
  };
  for (const auto& [in, out] : cases) {
    auto v = parse(in);
    ASSERT_TRUE(v) << in;
    EXPECT_EQ(write(*v), out) << in;
  }
}

TEST(JsonWriter, EscapesOnlyWhatJsonNeeds) {
  boost::json::array a;
  a.emplace_back(std::string_view("q\" b\\ /\x7f"));
  a.emplace_back(std::string_view("\b\t\n\f\r\x01\x1f"));
  a.emplace_back(std::string_view("Жёлтый \xF0\x9F\x99\x82"));
  EXPECT_EQ(write(a), R"(["q\" b\\ /)"
                      "\x7f"
                      R"(","\b\t\n\f\r\u0001\u001f","Жёлтый )"
                      "\xF0\x9F\x99\x82\"]");
}

// A cut-off sequence that was valid so far counts as one error: E2 82 gives one replacement, and
// an x after it survives. Where the second byte already rules the sequence out, each byte is
// replaced separately, so the three bytes ED A0 80 give three.
TEST(JsonWriter, InvalidUtf8BecomesReplacementCharacters) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"a\xff" "b", "a\uFFFDb"},
      {"\xC3", "\uFFFD"},                      // truncated two-byte sequence
      {"\xE2\x82", "\uFFFD"},                  // truncated three-byte sequence: one replacement
      {"\xE2\x82x", "\uFFFDx"},
      {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},  // encoded surrogate
      {"\xC0\xAF", "\uFFFD\uFFFD"},            // overlong
      {"\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(write(boost::json::value(in)), "\"" + std::string(out) + "\"");
  }
}

// Members keep their declared order, empty containers stay on one line, and no newline follows the
// last brace.
TEST(JsonWriter, IndentedFormForFiles) {
  auto v = parse(R"({"kind":"k","hosts":[{"tags":["a","b"],"e":[],"o":{}}],"none":[]})");
  ASSERT_TRUE(v);
  EXPECT_EQ(write_pretty(*v),
            "{\n"
            "  \"kind\": \"k\",\n"
            "  \"hosts\": [\n"
            "    {\n"
            "      \"tags\": [\n"
            "        \"a\",\n"
            "        \"b\"\n"
            "      ],\n"
            "      \"e\": [],\n"
            "      \"o\": {}\n"
            "    }\n"
            "  ],\n"
            "  \"none\": []\n"
            "}");
}

// Columns count from 1 and restart after a newline. Input that ends too early is reported at its
// last byte, so six bytes give column 6 and empty text gives column 0. The number in [1e999] is
// refused at column 7, the bracket that ends it, not at its first digit.
TEST(JsonReader, RefusesWithLineAndColumn) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"{\"a\":1", "EOF while parsing a value at line 1 column 6"},
      {"{} x", "trailing characters at line 1 column 4"},
      {"{}\n\n  x", "trailing characters at line 3 column 3"},
      {"[1,]", "syntax error at line 1 column 4"},
      {"// c\n1", "syntax error at line 1 column 1"},
      {"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"\xff\"", "invalid unicode code point at line 1 column 2"},
      {"[1e999]", "number out of range at line 1 column 7"},
  };
  for (const auto& [text, message] : cases) {
    auto v = parse(text);
    ASSERT_FALSE(v) << text;
    EXPECT_EQ(v.error().text(), message) << text;
  }
}

TEST(JsonReader, DepthLimit) {
  // Parentheses matter here: they select the count-and-character constructor, giving depth 3 as
  // [[[]]].
  auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_TRUE(parse(nested(128)));
  auto deep = parse(nested(129));
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().text(), "recursion limit exceeded at line 1 column 129");
  EXPECT_FALSE(parse(nested(3), {.max_depth = 2}));
  EXPECT_FALSE(parse_tree(nested(129)));
}

TEST(JsonReader, RepeatedKeys) {
  auto last = parse(R"({"a":1,"b":2,"a":3})");
  ASSERT_TRUE(last);
  // The later value wins but takes the first one's place, so a still comes before b.
  EXPECT_EQ(write(*last, Order::Declared), R"({"a":3,"b":2})");

  auto refused = parse("{\"x\":{\"a\":1},\n \"a\":2, \"x\":0}", {.allow_duplicate_keys = false});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "duplicate field `x` at line 2 column 11");
  // the same key in sibling objects is not a repetition
  EXPECT_TRUE(parse(R"([{"a":1},{"a":2}])", {.allow_duplicate_keys = false}));

  // The tree keeps both members; the repetition is resolved only on conversion, where the last one
  // wins.
  auto tree = parse_tree(R"({"a":1,"a":2})");
  ASSERT_TRUE(tree);
  ASSERT_EQ(tree->members.size(), 2u);
  EXPECT_EQ(write(to_value(*tree)), R"({"a":2})");
}

// Keys unique in the outermost object only: a request frame's own keys, while its
// parameters keep the last of two equal keys.
TEST(JsonReader, UniqueOuterKeys) {
  const ReadOptions outer{.unique_outer_keys = true};
  struct Case {
    std::string_view text;
    std::string_view result;  // as compact JSON in declared order, or the refusal
  };
  const Case cases[] = {
      {R"({"id":1,"params":{"a":1,"a":2}})", R"({"id":1,"params":{"a":2}})"},
      {R"([{"a":1,"a":2},{"b":[{"c":1,"c":3}]}])", R"([{"a":2},{"b":[{"c":3}]}])"},
      {"{\"id\":1,\n\"params\":{\"id\":2},\"id\":3}", "duplicate field `id` at line 2 column 22"},
      {R"({"k":{},"k\u0031":1,"k1":2})", "duplicate field `k1` at line 1 column 24"},
  };
  for (const auto& c : cases) {
    auto v = parse(c.text, outer);
    EXPECT_EQ(v ? write(*v, Order::Declared) : v.error().text(), c.result) << c.text;
  }
}

// The frame text of {"k0":0,"k1":1,...} with `n` keys.
std::string many_keys(int n) {
  std::string text = "{";
  for (int i = 0; i < n; ++i) text += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":" + std::to_string(i);
  return text + "}";
}

// Processor time used by the calling thread alone; only differences between two readings mean
// anything.
double thread_seconds() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// A key costs the same whether its object holds a hundred keys or 200,000, with repeated
// keys refused in the outermost object or in every one: checking each key against every
// earlier one made 200,000 keys take minutes. The same number of keys is read both ways,
// on this thread's clock, so a busy machine moves both sides alike; the bound leaves room
// for the larger object's cache misses, not for a cost that grows with the object.
TEST(JsonReader, ManyKeysCostTheSamePerKey) {
  constexpr int kMany = 200'000;
  constexpr int kFew = 100;
  const std::string many = many_keys(kMany);
  const std::string few = many_keys(kFew);
  const ReadOptions checks[] = {{.unique_outer_keys = true}, {.allow_duplicate_keys = false}};
  for (const ReadOptions& options : checks) {
    SCOPED_TRACE(options.unique_outer_keys ? "outer keys" : "every object");
    double start = thread_seconds();
    auto big = parse(many, options);
    const double big_seconds = thread_seconds() - start;
    ASSERT_TRUE(big) << big.error().text();
    EXPECT_EQ(big->as_object().size(), std::size_t{kMany});

    start = thread_seconds();
    // 2,000 small parses make up the same 200,000 keys. Each small result is also freed inside the
    // timed loop, while the big one outlives its timing.
    for (int i = 0; i < kMany / kFew; ++i) ASSERT_TRUE(parse(few, options));
    const double small_seconds = thread_seconds() - start;
    // The fixed 0.05 s keeps very short timings from failing on noise: 0.1 s for the small objects
    // allows 0.85 s for the large one.
    EXPECT_LT(big_seconds, 8 * small_seconds + 0.05) << big_seconds << " s for one object of " << kMany << " keys, "
                                                     << small_seconds << " s for " << kMany / kFew << " of " << kFew;
  }
  // The last key repeating the first is still found.
  auto repeated = parse(many.substr(0, many.size() - 1) + R"(,"k0":1})", {.unique_outer_keys = true});
  ASSERT_FALSE(repeated);
  // Compares the first 22 characters, which end just before the position, since that depends on
  // the length of the generated text.
  EXPECT_EQ(repeated.error().text().substr(0, 22), "duplicate field `k0` a");
}

TEST(JsonTree, LocatesEventsAtTheirLastByte) {
  const std::string_view text = "{\n  \"ab\": 123 ,\n \"c\": [true, \"x\"]}";
  auto tree = parse_tree(text);
  ASSERT_TRUE(tree);
  const Node& ab = tree->members[0].value;
  const Node& c = tree->members[1].value;
  // Turns a node's event into "line:column"; locate needs the same text the tree was read from.
  auto pos = [&](std::uint32_t e) {
    Position p = locate(text, e);
    return std::to_string(p.line) + ":" + std::to_string(p.column);
  };
  EXPECT_EQ(pos(tree->begin_event), "1:1");
  EXPECT_EQ(pos(tree->members[0].key_event), "2:6");
  EXPECT_EQ(pos(ab.end_event), "2:11");  // the number's last digit, not the delimiter
  EXPECT_EQ(pos(c.begin_event), "3:7");
  EXPECT_EQ(pos(c.items[0].end_event), "3:11");
  EXPECT_EQ(pos(c.items[1].end_event), "3:16");
  EXPECT_EQ(pos(c.end_event), "3:17");
  EXPECT_EQ(pos(tree->end_event), "3:18");
}

TEST(JsonTree, ValuesSortedForParameterReading) {
  auto v = parse(R"({"b":1,"a":[-1,2.5,"s"],"B":null})");
  ASSERT_TRUE(v);
  // Conversion sorts members by key bytes, so B comes before a although it was declared last. The
  // kinds depend on sign: -1 becomes Int and 1 becomes Uint.
  Node n = to_node(*v);
  ASSERT_EQ(n.members.size(), 3u);
  EXPECT_EQ(n.members[0].key, "B");
  EXPECT_EQ(n.members[1].key, "a");
  EXPECT_EQ(n.members[2].key, "b");
  EXPECT_EQ(n.members[1].value.items[0].kind, Node::Kind::Int);
  EXPECT_EQ(n.members[2].value.kind, Node::Kind::Uint);
}

TEST(JsonTree, Descriptions) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"null", "null"},
      {"true", "boolean `true`"},
      {"-3", "integer `-3`"},
      {"70000", "integer `70000`"},
      {"80.0", "floating point `80.0`"},
      {"1.5", "floating point `1.5`"},
      {R"("a\"b\\c\n\r\t")", R"(string "a\"b\\c\n\r\t")"},
      {"[]", "sequence"},
      {"{}", "map"},
  };
  for (const auto& [text, description] : cases) {
    auto v = parse(text);
    ASSERT_TRUE(v) << text;
    EXPECT_EQ(describe(*v), description) << text;
    // The same text read straight into a tree must be described identically, so messages do not
    // depend on which form a caller holds.
    auto t = parse_tree(text);
    EXPECT_EQ(describe(*t), description) << text;
  }
}

}  // namespace
}  // namespace quorl::json
