// Wiping memory: blocks go back to the allocator as zeros, and the values the reader
// makes live on it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/string.hpp>
#include <gtest/gtest.h>

#include "json/json.hpp"
#include "json/tree.hpp"
#include "json/wiping.hpp"

namespace quorl::json {
namespace {

// Hands out blocks from operator new and, when one comes back, notes whether any of its
// bytes was still set.
class Recorder final : public boost::json::memory_resource {
 public:
  std::map<void*, std::size_t> live;
  std::vector<std::string> dirty;  // the contents of blocks returned with data in them
  bool returned_any = false;

 private:
  void* do_allocate(std::size_t bytes, std::size_t align) override {
    void* p = ::operator new(bytes, std::align_val_t(align));
    live[p] = bytes;
    return p;
  }
  void do_deallocate(void* p, std::size_t bytes, std::size_t align) override {
    EXPECT_EQ(live.at(p), bytes);
    live.erase(p);
    returned_any = true;
    const auto* b = static_cast<const unsigned char*>(p);
    if (std::any_of(b, b + bytes, [](unsigned char c) { return c != 0; }))
      dirty.emplace_back(static_cast<const char*>(p), bytes);
    ::operator delete(p, bytes, std::align_val_t(align));
  }
  bool do_is_equal(const memory_resource& other) const noexcept override { return this == &other; }
};

// Uses values the way the readers and writers do: long strings that grow (each growth
// returns the old buffer), members added to objects and arrays until they move.
void use(boost::json::storage_ptr sp) {
  boost::json::object o(sp);
  o["password"] = "correct horse battery staple";
  auto& pw = o["password"].as_string();
  for (int i = 0; i < 6; ++i) pw.append(" and more of the same secret");
  boost::json::array tokens(sp);
  for (int i = 0; i < 40; ++i) tokens.emplace_back("token-" + std::to_string(i) + "-not-for-the-heap");
  o["tokens"] = std::move(tokens);
  boost::json::value copy = o;  // a copy made from a value keeps its storage
  o.erase("password");
}

TEST(WipingMemory, EveryBlockComesBackAsZeros) {
  struct Case {
    const char* name;
    bool wiped;
  };
  // The unwiped case shows the recorder does see data left in released blocks.
  for (const Case c : {Case{"wiping", true}, Case{"plain", false}}) {
    Recorder upstream;
    {
      WipingResource wiping(&upstream);
      use(boost::json::storage_ptr(c.wiped ? static_cast<boost::json::memory_resource*>(&wiping) : &upstream));
    }
    EXPECT_TRUE(upstream.returned_any) << c.name;
    EXPECT_TRUE(upstream.live.empty()) << c.name;
    EXPECT_EQ(upstream.dirty.empty(), c.wiped) << c.name;
  }
}

TEST(WipingMemory, AlignmentIsPassedThrough) {
  Recorder upstream;
  WipingResource wiping(&upstream);
  for (std::size_t align : {std::size_t{1}, alignof(std::max_align_t), std::size_t{64}}) {
    void* p = wiping.allocate(100, align);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % align, 0u) << align;
    std::fill_n(static_cast<char*>(p), 100, 'x');
    wiping.deallocate(p, 100, align);
  }
  EXPECT_TRUE(upstream.live.empty());
  EXPECT_TRUE(upstream.dirty.empty());
}

bool on_wiping(const Value& v) { return v.storage().get() == wiping_resource(); }

// Every value reachable from `v` is on wiping memory (containers hand their storage down,
// so a container on another storage would show here).
bool all_on_wiping(const Value& v) {
  if (!on_wiping(v)) return false;
  if (const auto* a = v.if_array())
    return std::all_of(a->begin(), a->end(), [](const Value& e) { return all_on_wiping(e); });
  if (const auto* o = v.if_object())
    return std::all_of(o->begin(), o->end(), [](const auto& kv) { return all_on_wiping(kv.value()); });
  return true;
}

TEST(WipingMemory, ReaderValuesLiveOnIt) {
  const std::string_view text =
      R"({"method":"net.save","params":{"secrets":{"password":"a long pass phrase \u00e9 here","list":["x"]}}})";
  auto parsed = parse(text);
  ASSERT_TRUE(parsed);
  EXPECT_TRUE(all_on_wiping(*parsed));

  auto tree = parse_tree(text);
  ASSERT_TRUE(tree);
  const Value back = to_value(*tree);
  EXPECT_TRUE(all_on_wiping(back));
  EXPECT_EQ(back, *parsed);

  // A copy of a parsed value stays on it too.
  const Value copy = parsed->at("params");
  EXPECT_TRUE(all_on_wiping(copy));
}

}  // namespace
}  // namespace quorl::json
