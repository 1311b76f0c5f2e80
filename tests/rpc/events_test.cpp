// The exact bytes of every pushed event.
#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <string>

#include "rpc/events.hpp"

namespace quorl::model {
namespace {

using namespace event;

// Pairs one event with the exact text write_event must produce for it. The whole string is
// compared, so a reordered key, an extra key or a null written for an unset optional fails the
// case.
struct Golden {
  ServerEvent event;
  std::string bytes;
};

class EventBytes : public ::testing::TestWithParam<Golden> {};

TEST_P(EventBytes, WritesDeclaredKeysOnly) { EXPECT_EQ(write_event(GetParam().event), GetParam().bytes); }

// Shell output travels as base64 of the raw bytes: "hi\n" is 68 69 0a and becomes aGkK. The
// literal "\xfb\xff" "a" is split because a is a hex digit and would otherwise join the escape
// before it. An unset optional drops its key, while an exit code of 0 is still written.
// 9007199254740993 is 2^53 + 1, which a double cannot hold, so a writer passing counts through one
// would print another number.
INSTANTIATE_TEST_SUITE_P(
    All, EventBytes,
    ::testing::Values(
        Golden{shell_data("s1", "hi\n"), R"({"event":"shell.data","sessionId":"s1","data":"aGkK"})"},
        // standard alphabet with padding
        Golden{shell_data("s1", "\xfb\xff" "a"), R"({"event":"shell.data","sessionId":"s1","data":"+/9h"})"},
        Golden{shell_data("s1", "a"), R"({"event":"shell.data","sessionId":"s1","data":"YQ=="})"},
        Golden{shell_data("s1", ""), R"({"event":"shell.data","sessionId":"s1","data":""})"},
        Golden{ShellExit{"s1", std::nullopt}, R"({"event":"shell.exit","sessionId":"s1"})"},
        Golden{ShellExit{"s1", 0}, R"({"event":"shell.exit","sessionId":"s1","code":0})"},
        Golden{ShellExit{"s1", 4294967295u}, R"({"event":"shell.exit","sessionId":"s1","code":4294967295})"},
        Golden{SshTrace{"t1", "ключ сервера принят"}, R"({"event":"ssh.trace","traceId":"t1","stage":"ключ сервера принят"})"},
        Golden{SessionState{"s1", SessionStateKind::Closed, std::nullopt},
               R"({"event":"session.state","sessionId":"s1","state":"closed"})"},
        Golden{SessionState{"s1", SessionStateKind::Error, "обрыв"},
               R"({"event":"session.state","sessionId":"s1","state":"error","message":"обрыв"})"},
        Golden{SessionState{"s1", SessionStateKind::Connecting, std::nullopt},
               R"({"event":"session.state","sessionId":"s1","state":"connecting"})"},
        Golden{SessionState{"s1", SessionStateKind::Ready, std::nullopt},
               R"({"event":"session.state","sessionId":"s1","state":"ready"})"},
        Golden{TransferProgress{"x", 5, 10, 2, std::nullopt},
               R"({"event":"transfer.progress","transferId":"x","transferred":5,"total":10,"bytesPerSecond":2})"},
        // counts above 2^53 stay exact integers
        Golden{TransferProgress{"x", 9007199254740993ull, std::numeric_limits<std::uint64_t>::max(), 0, "a b.txt"},
               R"({"event":"transfer.progress","transferId":"x","transferred":9007199254740993,)"
               R"("total":18446744073709551615,"bytesPerSecond":0,"file":"a b.txt"})"},
        Golden{TransferDone{"x"}, R"({"event":"transfer.done","transferId":"x"})"},
        Golden{TransferError{"x", "передача отменена"}, R"({"event":"transfer.error","transferId":"x","message":"передача отменена"})"},
        Golden{TransferError{"x", "a\"b\\c\nd\x01"},
               R"({"event":"transfer.error","transferId":"x","message":"a\"b\\c\nd\u0001"})"}));

// Looks at the value before it is turned into text: the name must already be the first key of the
// object, since writing in declared order keeps the order of insertion.
TEST(Events, ObjectStartsWithItsName) {
  const json::Value v = to_json(TransferDone{"x"});
  ASSERT_TRUE(v.is_object());
  EXPECT_EQ(v.as_object().begin()->key(), "event");
  EXPECT_EQ(event_name(TransferDone{"x"}), "transfer.done");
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
  // The rate is bytes times a second over the elapsed time, with the fraction dropped: 1000 bytes
  // in 500 ms give 2000, and 10 bytes in 3 s give 3. No elapsed time gives 0 instead of a division
  // by zero. The largest count in 1 ns would exceed 64 bits and stays at the maximum, while over 1
  // s it must come back unchanged although scaling it to nanoseconds overflows on the way.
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
  std::string binary(4095, '\0');
  // 7 shares no factor with 256, so each run of 256 positions holds every byte value once.
  for (std::size_t i = 0; i < binary.size(); ++i) binary[i] = static_cast<char>(i * 7 + 3);
  // Lengths 1, 2 and 3 end in two, one and no padding characters. The count constructor is what
  // keeps the zero bytes, as a plain literal would end at the first one.
  const std::string cases[] = {"", "a", "hi", "hi\n", "\xfb\xff" "a\x00", std::string(5, '\0'), binary};
  for (const std::string& bytes : cases) {
    // Declared order is needed here: event, sessionId, data is not alphabetical, so sorted keys
    // would differ from write_event.
    EXPECT_EQ(json::write(shell_data_json("sess-1", bytes), json::Order::Declared),
              write_event(shell_data("sess-1", bytes)))
        << bytes.size() << " bytes";
  }
}

}  // namespace
}  // namespace quorl::model
