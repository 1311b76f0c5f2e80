// The database under the repositories, used the way an area's own repository outside
// store/ uses it: statements under its lock, several rows in one transaction, and the
// refusal after an exception left the connection mid-way.
#include <stdexcept>

#include "store_fixture.hpp"

namespace quorl::store::testing {
namespace {

// An outside repository over the one database; its rows are per-user keys.
class Notes {
 public:
  explicit Notes(Database& db) : db_(db) {}

  // Every text as key "n<i>", all or nothing; the text "fail" fails the write there.
  Status put_all(std::string_view user_id, const std::vector<std::string>& texts) {
    return db_.transaction([&](sql::Db& db) -> Status {
      for (std::size_t i = 0; i < texts.size(); ++i) {
        if (texts[i] == "fail") return fail("запись отменена");
        QTRY(State::write(db, user_id, "n" + std::to_string(i), texts[i]));
      }
      return {};
    });
  }

  void throw_while_locked() {
    auto guard = db_.lock().value();
    throw std::runtime_error("boom");
  }

 private:
  Database& db_;
};

using DatabaseTest = StoreTest;

TEST_F(DatabaseTest, ATransactionKeepsAllOrNothing) {
  Notes notes(store().database());
  struct Case {
    std::vector<std::string> texts;
    std::string error;
    std::string rows_after;
  } cases[] = {
      {{"a", "b"}, "", "n0=a,n1=b"},
      {{"c", "fail"}, "запись отменена", "n0=a,n1=b"},
      {{"d", "e", "f"}, "", "n0=d,n1=e,n2=f"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_text(notes.put_all("u1", c.texts)), c.error) << c.rows_after;
    EXPECT_EQ(raw().one("SELECT group_concat(key || '=' || value) FROM (SELECT * FROM app_state ORDER BY key)"),
              c.rows_after);
  }
  // The lock is free again after a rolled-back transaction.
  EXPECT_EQ(store().state().get("u1", "n2").value(), std::optional<std::string>("f"));
}

TEST_F(DatabaseTest, AnExceptionUnderTheLockPoisonsEveryRepository) {
  ASSERT_TRUE(store().state().set("u1", "k", "v"));
  Notes notes(store().database());
  EXPECT_THROW(notes.throw_while_locked(), std::runtime_error);
  EXPECT_EQ(error_text(store().state().get("u1", "k")), "хранилище отравлено паникой");
  EXPECT_EQ(error_text(store().hosts().list(Scope::make("u1", "default"))), "хранилище отравлено паникой");
  EXPECT_EQ(error_text(notes.put_all("u1", {"a"})), "хранилище отравлено паникой");
}

}  // namespace
}  // namespace quorl::store::testing
