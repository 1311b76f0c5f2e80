// The exact bytes of every pushed event.
#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <string>

#include "engine/files/events.hpp"
#include "engine/terminals/events.hpp"
#include "json/json.hpp"

namespace quorl::engine {
namespace {

using files::TransferDone;
using files::TransferError;
using model::bytes_per_second;
using model::event::TransferProgress;
using terminals::shell_data;
using terminals::shell_data_json;
using terminals::event::SessionState;
using terminals::event::SessionStateKind;
using terminals::event::ShellExit;
using terminals::event::SshTrace;

// Each area writes its own events; the page sees one shape.
json::Value event(const terminals::event::ShellData& e) { return terminals::to_json(e); }
// These overloads choose the right area's to_json from the argument type, so the table below can
// write event(...) for every kind. A new event type needs its own overload here before it can be
// listed.
json::Value event(const ShellExit& e) { return terminals::to_json(e); }
json::Value event(const SshTrace& e) { return terminals::to_json(e); }
json::Value event(const SessionState& e) { return terminals::to_json(e); }
json::Value event(const TransferProgress& e) { return files::to_json(e); }
json::Value event(const TransferDone& e) { return files::to_json(e); }
json::Value event(const TransferError& e) { return files::to_json(e); }

// Keys come out in the order the event declares them. The expected strings rely on this: the same
// fields in another order would fail.
std::string written(const json::Value& v) { return json::write(v, json::Order::Declared); }

// Pairs an event already turned into JSON with the exact text expected for it, so one test body
// serves every kind of event.
struct Golden {
  json::Value event;
  std::string bytes;
};

class EventBytes : public ::testing::TestWithParam<Golden> {};

// Compares whole strings, so an extra key fails as surely as a wrong value. An unset optional must
// leave its key out: ShellExit without a code has no "code", while a code of 0 is still written.
TEST_P(EventBytes, WritesDeclaredKeysOnly) { EXPECT_EQ(written(GetParam().event), GetParam().bytes); }

INSTANTIATE_TEST_SUITE_P(
    All, EventBytes,
    ::testing::Values(
        Golden{event(shell_data("s1", "hi\n")), R"({"event":"shell.data","sessionId":"s1","data":"aGkK"})"},
        // standard alphabet with padding
        Golden{event(shell_data("s1", "\xfb\xff" "a")), R"({"event":"shell.data","sessionId":"s1","data":"+/9h"})"},
        Golden{event(shell_data("s1", "a")), R"({"event":"shell.data","sessionId":"s1","data":"YQ=="})"},
        Golden{event(shell_data("s1", "")), R"({"event":"shell.data","sessionId":"s1","data":""})"},
        Golden{event(ShellExit{"s1", std::nullopt}), R"({"event":"shell.exit","sessionId":"s1"})"},
        Golden{event(ShellExit{"s1", 0}), R"({"event":"shell.exit","sessionId":"s1","code":0})"},
        Golden{event(ShellExit{"s1", 4294967295u}), R"({"event":"shell.exit","sessionId":"s1","code":4294967295})"},
        Golden{event(SshTrace{"t1", "ключ сервера принят"}), R"({"event":"ssh.trace","traceId":"t1","stage":"ключ сервера принят"})"},
        Golden{event(SessionState{"s1", SessionStateKind::Closed, std::nullopt}),
               R"({"event":"session.state","sessionId":"s1","state":"closed"})"},
        Golden{event(SessionState{"s1", SessionStateKind::Error, "обрыв"}),
               R"({"event":"session.state","sessionId":"s1","state":"error","message":"обрыв"})"},
        Golden{event(SessionState{"s1", SessionStateKind::Connecting, std::nullopt}),
               R"({"event":"session.state","sessionId":"s1","state":"connecting"})"},
        Golden{event(SessionState{"s1", SessionStateKind::Ready, std::nullopt}),
               R"({"event":"session.state","sessionId":"s1","state":"ready"})"},
        Golden{event(TransferProgress{"x", 5, 10, 2, std::nullopt}),
               R"({"event":"transfer.progress","transferId":"x","transferred":5,"total":10,"bytesPerSecond":2})"},
        // counts above 2^53 stay exact integers
        Golden{event(TransferProgress{"x", 9007199254740993ull, std::numeric_limits<std::uint64_t>::max(), 0, "a b.txt"}),
               R"({"event":"transfer.progress","transferId":"x","transferred":9007199254740993,)"
               R"("total":18446744073709551615,"bytesPerSecond":0,"file":"a b.txt"})"},
        Golden{event(TransferDone{"x"}), R"({"event":"transfer.done","transferId":"x"})"},
        Golden{event(TransferError{"x", "передача отменена"}), R"({"event":"transfer.error","transferId":"x","message":"передача отменена"})"},
        Golden{event(TransferError{"x", "a\"b\\c\nd\x01"}),
               R"({"event":"transfer.error","transferId":"x","message":"a\"b\\c\nd\u0001"})"}));

// Looks at the object itself rather than the written text, so the name must already be first
// before any ordering by the writer.
TEST(Events, ObjectStartsWithItsName) {
  const json::Value v = event(TransferDone{"x"});
  ASSERT_TRUE(v.is_object());
  EXPECT_EQ(v.as_object().begin()->key(), "event");
  EXPECT_EQ(v.as_object().begin()->value(), "transfer.done");
}

TEST(Events, BytesPerSecondRoundsDown) {
  using std::chrono::milliseconds;
  using std::chrono::nanoseconds;
  using std::chrono::seconds;
  struct Row {
    std::uint64_t transferred;
    nanoseconds elapsed;
    std::uint64_t want;
  };
  // 10 bytes in 3 seconds is 3.33 and gives 3, and 1 byte in 3 seconds gives 0. No elapsed time
  // gives 0 instead of a division by zero. The largest count in one nanosecond would be a billion
  // times too big for 64 bits, so the result stays at the maximum. Over one second the same count
  // must come back exactly, although multiplying it by the nanoseconds in a second does not fit in
  // 64 bits.
  const Row rows[] = {
      {1000, nanoseconds(0), 0},
      {1000, milliseconds(500), 2000},
      {10, seconds(3), 3},
      {1, seconds(3), 0},
      {0, seconds(1), 0},
      {std::numeric_limits<std::uint64_t>::max(), nanoseconds(1), std::numeric_limits<std::uint64_t>::max()},
      {std::numeric_limits<std::uint64_t>::max(), seconds(1), std::numeric_limits<std::uint64_t>::max()},
  };
  for (const Row& row : rows)
    EXPECT_EQ(bytes_per_second(row.transferred, row.elapsed), row.want) << row.transferred << " / " << row.elapsed.count();
}

// A terminal's every read is built by shell_data_json: byte for byte the event above, for
// every remainder of three and for binary output the size of a terminal read.
TEST(Events, ShellDataJsonWritesTheSameEvent) {
  // 4095 is 3 × 1365, so this long input encodes without padding; the short cases cover the
  // remainders that need it.
  std::string binary(4095, '\0');
  // Since 7 shares no factor with 256, the values pass through all 256 bytes before repeating: 3,
  // 10, 17 and so on, reaching 255 at index 36 and wrapping to 6 at the next.
  for (std::size_t i = 0; i < binary.size(); ++i) binary[i] = static_cast<char>(i * 7 + 3);
  // The five zero bytes are built by count, because a string made from a plain literal would end
  // at the first zero. Their length leaves a remainder of two.
  const std::string cases[] = {"", "a", "hi", "hi\n", "\xfb\xff" "a\x00", std::string(5, '\0'), binary};
  for (const std::string& bytes : cases) {
    // This proves only that the two builders agree. The exact bytes are fixed by the EventBytes
    // cases, which go through shell_data, so both tests are needed to pin down shell_data_json.
    EXPECT_EQ(written(shell_data_json("sess-1", bytes)), written(event(shell_data("sess-1", bytes))))
        << bytes.size() << " bytes";
  }
}

}  // namespace
}  // namespace quorl::engine
