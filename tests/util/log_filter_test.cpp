/*
 * Checks how a filter text becomes a threshold for each log target. Filter::parse reads
 * comma-separated directives, threshold picks the one that applies to a target, and enabled
 * compares a message's level with it. A target that no directive covers is off unless a bare level
 * supplies the fallback.
 */
#include <gtest/gtest.h>

#include "util/log_filter.hpp"

namespace quorl::log {
namespace {

constexpr Level T = Level::Trace, D = Level::Debug, I = Level::Info, W = Level::Warn, E = Level::Error,
                O = Level::Off;

TEST(LogFilter, DefaultCoversTheThreeProgramsAtInfo) {
  Filter f = Filter::defaults();
  struct Case {
    std::string_view target;
    Level threshold;
  };
  // "quorl_coreutils" merely begins with the same letters as "quorl_core", so it stays off.
  const Case cases[] = {
      {"quorl_core", I},          {"quorl_core::store", I}, {"quorl_server::ws", I},
      {"quorl_desktop::main", I}, {"quorl_coreutils", O},   {"libssh", O},
      {"", O},
  };
  for (const auto& c : cases) EXPECT_EQ(f.threshold(c.target), c.threshold) << c.target;
  EXPECT_TRUE(f.enabled("quorl_core::store", W));
  EXPECT_FALSE(f.enabled("quorl_core::store", D));
}

TEST(LogFilter, MostSpecificDirectiveWinsAndABareLevelIsTheFallback) {
  auto f = Filter::parse("quorl_core=warn, quorl_core::ssh=TRACE,quorl_core::ssh::agent=off,debug");
  ASSERT_TRUE(f);
  struct Case {
    std::string_view target;
    Level threshold;
  };
  const Case cases[] = {
      {"quorl_core", W},
      {"quorl_core::store", W},
      {"quorl_core::ssh", T},
      {"quorl_core::ssh::shell", T},
      {"quorl_core::ssh::agent", O},
      {"quorl_core::ssh::agent::x", O},
      {"quorl_core::sshd", W},  // a directive covers whole path segments only
      {"quorl_server", D},
  };
  for (const auto& c : cases) EXPECT_EQ(f->threshold(c.target), c.threshold) << c.target;
  // Off stops even errors, although the enclosing "quorl_core::ssh" directive is at Trace.
  EXPECT_FALSE(f->enabled("quorl_core::ssh::agent", E));
}

TEST(LogFilter, LaterDirectiveForTheSameTargetWinsAndBareTargetMeansEverything) {
  // "quorl_server" is not a level name, so it is taken as a target at Trace. The empty pieces
  // after it are skipped, and with no bare level "other" stays off.
  auto f = Filter::parse("quorl_core=error,quorl_core=debug,quorl_server,,");
  ASSERT_TRUE(f);
  EXPECT_EQ(f->threshold("quorl_core::x"), D);
  EXPECT_EQ(f->threshold("quorl_server::ws"), T);
  EXPECT_EQ(f->threshold("other"), O);
}

TEST(LogFilter, AnyDirectiveThatDoesNotParseRejectsTheWholeText) {
  // One bad piece discards the valid "quorl_core=info" beside it. Text with no directive at all,
  // such as "" or " , ", is refused too.
  const char* bad[] = {
      "quorl_core=loud", "quorl_core=", "=info", "quorl core=info", "quorl_core=info,bad target",
      "quorl_core:=info", "quorl_core::=info", "::x=info", "quorl_core[span]=info", "a=b=c", "", " , ",
  };
  for (const char* text : bad) EXPECT_FALSE(Filter::parse(text)) << text;
}

TEST(LogFilter, LevelNamesInAnyCase) {
  EXPECT_EQ(parse_level("WARN"), W);
  EXPECT_EQ(parse_level("Error"), E);
  EXPECT_EQ(parse_level("off"), O);
  EXPECT_FALSE(parse_level("warning"));
  EXPECT_FALSE(parse_level("3"));
}

}  // namespace
}  // namespace quorl::log
