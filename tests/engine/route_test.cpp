// The automatic route choice: which of a profile's proxies a host may go through, and in
// what order they are tried.
#include <gtest/gtest.h>

#include "engine/dial.hpp"

namespace quorl::engine {
namespace {

using model::ProxyStatus;

model::Proxy proxy(std::string label, ProxyStatus status, std::vector<std::string> tags = {}) {
  model::Proxy p;
  p.id = "id-" + label;
  p.label = std::move(label);
  p.status = status;
  p.tags = std::move(tags);
  return p;
}

TEST(AutoRoute, OrderAndTagsAsATable) {
  // The store hands proxies over by label; the choice keeps that order within a status.
  const std::vector<model::Proxy> profile = {
      proxy("A", ProxyStatus::Dead, {"work"}),     proxy("B", ProxyStatus::Unknown, {"work", "home"}),
      proxy("C", ProxyStatus::Alive, {"Work"}),    proxy("D", ProxyStatus::Alive, {"work"}),
      proxy("E", ProxyStatus::Unknown, {"home"}),  proxy("F", ProxyStatus::Dead),
  };
  struct Case {
    std::string tag;
    std::string labels;  // the chosen order, or the error
  };
  const std::vector<Case> cases = {
      {"", "CDBEAF"},             // every proxy: alive, never checked, dead
      {"work", "DBA"},            // exact and case-sensitive: C's "Work" is another tag
      {"home", "BE"},
      {"Work", "C"},
      {" work", "error: Нет ни одного прокси с тегом « work» для авто-выбора"},  // used as stored
      {"none", "error: Нет ни одного прокси с тегом «none» для авто-выбора"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tag);
    auto chosen = auto_route(profile, c.tag);
    std::string got;
    if (!chosen) {
      got = "error: " + chosen.error().text();
    } else {
      for (const auto& p : *chosen) got += p.label;
    }
    EXPECT_EQ(got, c.labels);
  }
}

TEST(AutoRoute, AnEmptyProfileHasNothingToChoose) {
  auto chosen = auto_route({}, "");
  ASSERT_FALSE(chosen);
  EXPECT_EQ(chosen.error().text(), "Нет ни одного прокси для авто-выбора");
}

}  // namespace
}  // namespace quorl::engine
