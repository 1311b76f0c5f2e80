// Opening a store: the data folder, the complete schema, and bringing an older layout
// up to date in place.
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include "store/clock.hpp"
#include "store/paths.hpp"
#include "store_fixture.hpp"

namespace quorl::store::testing {
namespace {

// Opens stores in temporary folders and compares what lands on disk with what is expected, with
// table-driven checks of time formatting and the default data folder at the end. Most cases call
// Store::open and then look at the same quorl.db through a separate Raw connection, so the result
// does not rest on the store's own reading code. Migration cases first write an old layout with
// Raw, close it, open the store and compare dump_schema with schema.golden, which ties the golden
// file to that function's exact output.
std::filesystem::path fixture(const char* name) {
  return std::filesystem::path(QUORL_STORE_FIXTURES) / name;
}

// A file that cannot be opened gives an empty string, not an error, so a missing golden file shows
// up as a schema mismatch.
std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The schema in the golden file's form: tables and their columns by name, the one
// foreign key, then the named indexes with their columns, uniqueness and partiality.
std::string dump_schema(Raw& raw) {
  std::string out;
  // Names starting with sqlite_ belong to SQLite itself. Sorting by name keeps the dump
  // independent of the order in which tables were created.
  for (const auto& t : raw.rows("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' "
                                "ORDER BY name")) {
    const std::string& table = t[0];
    out += "table " + table + "\n";
    // Sorted by name, not position: a column that ALTER TABLE put at the end compares equal to one
    // declared mid-table in a fresh database. Column order is therefore not compared.
    for (const auto& c : raw.rows("SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_info('" + table +
                                  "') ORDER BY name")) {
      out += "  " + c[0] + " " + c[1];
      if (c[2] == "1") out += " NOT NULL";
      // dflt_value is the default's SQL text, and Raw writes an absent one as the word NULL, so
      // DEFAULT NULL prints the same as no default.
      if (c[3] != "NULL") out += " DEFAULT " + c[3];
      // pk is the column's 1-based place in the primary key and 0 outside it, so a two-column key
      // prints pk=1 and pk=2 and its order is compared.
      if (c[4] != "0") out += " pk=" + c[4];
      out += "\n";
    }
    for (const auto& f : raw.rows("SELECT \"from\", \"table\", \"to\", on_delete FROM pragma_foreign_key_list('" +
                                  table + "')"))
      out += "  foreign key (" + f[0] + ") references " + f[1] + "(" + f[2] + ") on delete " + f[3] + "\n";
  }
  // Indexes that SQLite makes for PRIMARY KEY and UNIQUE constraints have no sql text and are left
  // out here.
  for (const auto& i : raw.rows("SELECT name, tbl_name FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL "
                                "ORDER BY name")) {
    std::string cols;
    // index_xinfo also lists the rowid or key columns SQLite appends; key = 1 drops those. Order
    // by seqno is kept because it decides which queries the index can serve. The collation is not
    // printed, so HostListOrderComesFromAnIndex is the test that notices a change to it.
    for (const auto& c : raw.rows("SELECT name, \"desc\" FROM pragma_index_xinfo('" + i[0] +
                                  "') WHERE key = 1 ORDER BY seqno")) {
      if (!cols.empty()) cols += ", ";
      cols += c[0] + (c[1] == "1" ? " DESC" : "");
    }
    out += "index " + i[0] + " on " + i[1] + "(" + cols + ")";
    // Uniqueness and partiality come from the table's index list, looked up by index name. Only
    // the presence of a WHERE clause is printed, not its condition.
    auto flags = raw.rows("SELECT \"unique\", partial FROM pragma_index_list('" + i[1] + "') WHERE name = '" + i[0] +
                          "'");
    if (!flags.empty() && flags[0][0] == "1") out += " unique";
    if (!flags.empty() && flags[0][1] == "1") out += " partial";
    out += "\n";
  }
  return out;
}

// Gives each test an empty root folder but leaves Store::open to the test, because what lies on
// disk before the open is the thing that varies.
class OpenTest : public ::testing::Test {
 protected:
  void SetUp() override { root_ = make_temp_dir(); }
  void TearDown() override {
    // The error_code overload keeps a failed cleanup from throwing out of TearDown.
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  std::filesystem::path root_;
};

TEST_F(OpenTest, FreshFolderGetsKeyDatabaseAndTheCompleteSchema) {
  // Neither a nor b exists yet, so the open has to create the whole chain of folders.
  auto dir = root_ / "a" / "b" / "quorl";
  auto store = Store::open(dir);
  ASSERT_TRUE(store) << store.error().text();
  EXPECT_EQ((*store)->data_dir(), dir);

  struct stat st{};
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  // The mask 0777 strips the file type bits that st_mode also carries, leaving only the
  // permissions.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((dir / "master.key").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 32);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  Raw raw(dir / "quorl.db");
  EXPECT_EQ(dump_schema(raw), read_file(fixture("schema.golden")));
  // WAL mode is recorded in the database file, so this second connection reports it without having
  // set it.
  EXPECT_EQ(raw.one("PRAGMA journal_mode"), "wal");
}

TEST_F(OpenTest, ReopeningAnUpToDateDatabaseChangesNothing) {
  auto dir = root_ / "quorl";
  std::string version, schema;
  {
    // The block drops the first store and raw connection, so the second open below starts from the
    // file and not from handles still held here.
    auto store = Store::open(dir);
    ASSERT_TRUE(store) << store.error().text();
    Raw raw(dir / "quorl.db");
    // SQLite raises schema_version on each schema change. Comparing it catches a table or index
    // that is dropped and recreated identically, which the dump alone would miss.
    version = raw.one("PRAGMA schema_version");
    schema = dump_schema(raw);
  }
  auto again = Store::open(dir);
  ASSERT_TRUE(again) << again.error().text();
  Raw raw(dir / "quorl.db");
  EXPECT_EQ(raw.one("PRAGMA schema_version"), version);
  EXPECT_EQ(dump_schema(raw), schema);
}

// The host list's order comes from an index (its collation included), not from a sort of
// every host of the profile on each listing; counting a profile's hosts uses it too.
TEST_F(OpenTest, HostListOrderComesFromAnIndex) {
  auto dir = root_ / "quorl";
  auto store = Store::open(dir);
  ASSERT_TRUE(store) << store.error().text();
  Raw raw(dir / "quorl.db");
  auto plan = [&](const std::string& query) {
    std::string out;
    // The last column of an EXPLAIN QUERY PLAN row is the readable detail text, the only part
    // searched here.
    for (const auto& row : raw.rows("EXPLAIN QUERY PLAN " + query)) out += row.back() + "\n";
    return out;
  };
  const std::string listing =
      plan("SELECT id, name, hostname FROM hosts WHERE user_id = 'u' AND profile_id = 'p' ORDER BY name COLLATE NOCASE");
  EXPECT_NE(listing.find("USING INDEX hosts_by_name"), std::string::npos) << listing;
  // When no index gives the requested order, SQLite reports USE TEMP B-TREE FOR ORDER BY; an index
  // on name with another collation would lead to that as well.
  EXPECT_EQ(listing.find("TEMP B-TREE"), std::string::npos) << listing;
  const std::string counting = plan("SELECT count(*) FROM hosts WHERE user_id = 'u' AND profile_id = 'p'");
  // Only the index name is sought, because a count may be answered from the index alone and then
  // reads USING COVERING INDEX.
  EXPECT_NE(counting.find("hosts_by_name"), std::string::npos) << counting;
}

TEST_F(OpenTest, LegacyLayoutIsBroughtUpToDateKeepingItsRows) {
  auto dir = root_ / "quorl";
  // SQLite creates a missing database file but not its folder, so the folder has to exist before
  // Raw opens the file.
  std::filesystem::create_directories(dir);
  {
    Raw legacy(dir / "quorl.db");
    legacy.exec(read_file(fixture("legacy.sql")));
  }
  auto store = Store::open(dir);
  ASSERT_TRUE(store) << store.error().text();
  Raw raw(dir / "quorl.db");
  EXPECT_EQ(dump_schema(raw), read_file(fixture("schema.golden")));

  using Rows = std::vector<std::vector<std::string>>;
  // The old hosts table has no updated_at, as the failing-migration test below confirms. The two
  // different times show that the migration fills it per row instead of stamping one moment on
  // all.
  EXPECT_EQ(raw.rows("SELECT id, profile_id, protocol, origin_kind, proxy_mode, updated_at FROM hosts ORDER BY id"),
            (Rows{{"h1", "default", "sftp", "manual", "off", "2024-01-02T03:04:05Z"},
                  {"h2", "default", "sftp", "manual", "off", "2024-02-03T04:05:06.5Z"}}));
  EXPECT_EQ(raw.rows("SELECT totp, totp_ready, totp_step FROM users"), (Rows{{"NULL", "0", "0"}}));
  // UNION ALL keeps the two equal rows apart; plain UNION would merge them into one and hide a
  // table that lost its row.
  EXPECT_EQ(raw.rows("SELECT profile_id FROM forwards UNION ALL SELECT profile_id FROM transfers"),
            (Rows{{"default"}, {"default"}}));

  // The rows must also be reachable through the store's own API, under the user and profile the
  // migration assigned them to.
  auto scope = Scope::make("u1", "default");
  auto groups = (*store)->groups().list(scope);
  ASSERT_TRUE(groups) << groups.error().text();
  ASSERT_EQ(groups->size(), 2u);
  EXPECT_EQ((*groups)[0].name, "Dev");
  EXPECT_EQ((*groups)[1].name, "Prod");
  auto hosts = (*store)->hosts().list(scope);
  ASSERT_TRUE(hosts) << hosts.error().text();
  ASSERT_EQ(hosts->size(), 2u);
  EXPECT_EQ((*hosts)[0].name, "db");
  EXPECT_EQ((*hosts)[0].port, 2222);
  EXPECT_EQ((*hosts)[0].authKind, model::AuthKind::Agent);
}

TEST_F(OpenTest, AFailingMigrationLeavesTheOldLayoutWholeAndAFixedDatabaseOpens) {
  auto dir = root_ / "quorl";
  std::filesystem::create_directories(dir);
  {
    // Two equal transfers (possible once the old index is gone) make the new unique
    // index fail: the last step of the migration, after the group table was rebuilt.
    Raw legacy(dir / "quorl.db");
    legacy.exec(read_file(fixture("legacy.sql")));
    legacy.exec("DROP INDEX transfers_same;"
                "INSERT INTO transfers VALUES ('t2', 'u1', 'local', '/tmp', 'h1', '/srv', '[\"a\"]', 1, "
                "'2024-01-03T00:00:00Z');");
  }
  auto failed = Store::open(dir);
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().text().find("UNIQUE constraint failed"), std::string::npos) << failed.error().text();
  {
    Raw raw(dir / "quorl.db");
    EXPECT_EQ(raw.one("SELECT count(*) FROM pragma_table_info('host_groups') WHERE name = 'profile_id'"), "0");
    EXPECT_EQ(raw.one("SELECT count(*) FROM pragma_table_info('hosts') WHERE name = 'updated_at'"), "0");
    EXPECT_EQ(raw.one("SELECT count(*) FROM sqlite_master WHERE name IN ('host_groups_new', 'proxies')"), "0");
    // The inner ORDER BY fixes the order in which the names are joined.
    EXPECT_EQ(raw.one("SELECT group_concat(name) FROM (SELECT name FROM host_groups ORDER BY name)"), "Dev,Prod");
    // Removing the duplicate is the only repair made, so the successful open that follows shows
    // the failed attempt left nothing in its way.
    raw.exec("DELETE FROM transfers WHERE id = 't2'");
  }
  auto store = Store::open(dir);
  ASSERT_TRUE(store) << store.error().text();
  Raw raw(dir / "quorl.db");
  EXPECT_EQ(dump_schema(raw), read_file(fixture("schema.golden")));
}

TEST_F(OpenTest, ProfilesOnceKeyedByIdAloneKeepTheirRowsAndEveryAccountGetsItsOwn) {
  auto dir = root_ / "quorl";
  { ASSERT_TRUE(Store::open(dir)); }
  {
    // The layout before profiles were keyed per account.
    Raw old(dir / "quorl.db");
    // Rewinds a current database to the older shape. With id alone as primary key, only one
    // account could own a profile called default, and the old unique indexes likewise compare by
    // profile_id without the user.
    old.exec(
        "DROP TABLE profiles;"
        "CREATE TABLE profiles (id TEXT PRIMARY KEY, user_id TEXT NOT NULL, kind TEXT NOT NULL, title TEXT NOT NULL, "
        "secret BLOB, synced_at TEXT, created_at TEXT NOT NULL);"
        "CREATE INDEX profiles_by_user ON profiles(user_id);"
        "DROP INDEX hosts_origin_v2; DROP INDEX proxies_external_v2;"
        "CREATE UNIQUE INDEX hosts_origin ON hosts(profile_id, origin_kind, origin_id) WHERE origin_id IS NOT NULL;"
        "CREATE UNIQUE INDEX proxies_external ON proxies(profile_id, source, external_id) WHERE external_id IS NOT "
        "NULL;"
        "INSERT INTO profiles VALUES ('default', 'u1', 'local', 'Локальный компьютер', NULL, NULL, "
        "'2024-01-01T00:00:00Z');"
        "INSERT INTO profiles VALUES ('p2', 'u1', 'server', 'Work', x'0102', '2024-02-01T00:00:00Z', "
        "'2024-01-02T00:00:00Z');");
  }
  auto store = Store::open(dir);
  ASSERT_TRUE(store) << store.error().text();
  {
    Raw raw(dir / "quorl.db");
    EXPECT_EQ(dump_schema(raw), read_file(fixture("schema.golden")));
    using Rows = std::vector<std::vector<std::string>>;
    // hex() turns a NULL blob into an empty string, so the local profile's missing secret reads as
    // "", while its missing synced_at reads as Raw's NULL. The blob x'0102' comes back as 0102.
    EXPECT_EQ(raw.rows("SELECT id, user_id, kind, title, hex(secret), synced_at FROM profiles ORDER BY id"),
              (Rows{{"default", "u1", "local", "Локальный компьютер", "", "NULL"},
                    {"p2", "u1", "server", "Work", "0102", "2024-02-01T00:00:00Z"}}));
  }
  // This adds a second profile with the id default. Under the old key it would have collided with
  // the row of u1, whose two profiles must still be there below.
  ASSERT_TRUE((*store)->profiles().ensure_default("u2"));
  auto second = (*store)->profiles().list("u2");
  ASSERT_TRUE(second) << second.error().text();
  ASSERT_EQ(second->size(), 1u);
  EXPECT_EQ((*second)[0].id, "default");
  auto first = (*store)->profiles().list("u1");
  ASSERT_TRUE(first) << first.error().text();
  EXPECT_EQ(first->size(), 2u);
}

TEST_F(OpenTest, TheDatabaseAndItsSideFilesAreTheOwnersOnly) {
  auto dir = root_ / "quorl";
  std::filesystem::create_directories(dir);
  // One left readable to others by an older version is narrowed too.
  { std::ofstream(dir / "quorl.db"); }
  ::chmod((dir / "quorl.db").c_str(), 0644);
  auto store = Store::open(dir);
  ASSERT_TRUE(store) << store.error().text();
  // A write brings the -wal and -shm files into being. SQLite normally removes them when the last
  // connection closes, so the store stays open while they are examined.
  ASSERT_TRUE((*store)->profiles().ensure_default("u1"));
  for (const char* name : {"quorl.db", "quorl.db-wal", "quorl.db-shm"}) {
    struct stat st{};
    ASSERT_EQ(::stat((dir / name).c_str(), &st), 0) << name;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
  }
}

TEST_F(OpenTest, FolderThatCannotBeCreatedNamesTheFolder) {
  std::ofstream(root_ / "file") << "x";
  using namespace std::string_literals;
  // Under a file; with a NUL byte, which must not make the shorter folder before it.
  for (const auto& dir : {root_ / "file" / "quorl", root_ / ("short"s + '\0' + "rest"s)}) {
    auto store = Store::open(dir);
    ASSERT_FALSE(store);
    // The message carries the full path, including the NUL byte and what follows it.
    EXPECT_EQ(store.error().message(), "не создаётся каталог " + dir.string());
    EXPECT_FALSE(store.error().causes().empty());
  }
  // A C call given the path with the NUL would read it as root/short and create exactly this
  // folder.
  EXPECT_FALSE(std::filesystem::exists(root_ / "short"));
}

TEST_F(OpenTest, DamagedKeyFileStopsTheOpenAndIsKept) {
  auto dir = root_ / "quorl";
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "master.key") << "short";
  auto store = Store::open(dir);
  ASSERT_FALSE(store);
  EXPECT_EQ(store.error().text(), (dir / "master.key").string() + " повреждён: ожидалось 32 байта");
  // Still the five bytes of "short": the file was not replaced with a new key, which could not
  // decrypt anything sealed with the old one.
  EXPECT_EQ(std::filesystem::file_size(dir / "master.key"), 5u);
  // The key is checked before the database is created, so a refused open leaves no quorl.db
  // behind.
  EXPECT_FALSE(std::filesystem::exists(dir / "quorl.db"));
}

TEST(Clock, TimestampForm) {
  using namespace std::chrono;
  const auto base = sys_days{2025y / March / 14} + 9h + 5min + 7s;
  // The fraction loses its trailing zeros, so 250 ms gives .25, and it vanishes on a whole second.
  // The last row lies half a second before the epoch, where the count is negative: the seconds
  // must be rounded down, not towards zero, to give 23:59:59.5.
  struct Case {
    TimePoint t;
    const char* text;
  } cases[] = {
      {base, "2025-03-14T09:05:07Z"},
      {base + 250ms, "2025-03-14T09:05:07.25Z"},
      {base + 123456us, "2025-03-14T09:05:07.123456Z"},
      {base + 1ns, "2025-03-14T09:05:07.000000001Z"},
      {TimePoint{}, "1970-01-01T00:00:00Z"},
      {sys_days{1969y / December / 31} + 23h + 59min + 59s + 500ms, "1969-12-31T23:59:59.5Z"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_time(c.t), c.text);
  // The pattern allows at most nine fraction digits and demands that the last is not zero.
  EXPECT_TRUE(std::regex_match(now(), std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{0,8}[1-9])?Z)"))) << now();
}

// Sets environment variables for one test and puts the old values back.
class EnvGuard {
 public:
  void set(const char* name, const char* value) {
    // Only the first call for a name saves its value; a second one would otherwise record the
    // test's own setting as the original.
    if (!saved_.contains(name)) {
      const char* old = std::getenv(name);
      // An empty optional means the variable was not set, which differs from set to an empty
      // string, so the destructor unsets it again.
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value)
      ::setenv(name, value, 1);
    else
      ::unsetenv(name);
  }
  ~EnvGuard() {
    for (const auto& [name, value] : saved_) {
      if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
      else
        ::unsetenv(name.c_str());
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

TEST(DataDir, FollowsTheDataHomeThenTheHomeFolder) {
#if !defined(__APPLE__)
  // An empty or relative XDG_DATA_HOME is ignored just like an unset one, and the path is then
  // built from HOME.
  struct Case {
    const char* xdg;
    const char* home;
    std::string expected;
  } cases[] = {
      {"/data/x", "/home/anna", "/data/x/quorl"},
      {nullptr, "/home/anna", "/home/anna/.local/share/quorl"},
      {"", "/home/anna", "/home/anna/.local/share/quorl"},
      {"relative/dir", "/home/anna", "/home/anna/.local/share/quorl"},
  };
  for (const auto& c : cases) {
    // A guard per row restores the environment before the next row begins.
    EnvGuard env;
    env.set("XDG_DATA_HOME", c.xdg);
    env.set("HOME", c.home);
    EXPECT_EQ(default_data_dir(), std::filesystem::path(c.expected)) << (c.xdg ? c.xdg : "(unset)");
  }
  // Without HOME the user database's home folder is used.
  EnvGuard env;
  env.set("XDG_DATA_HOME", nullptr);
  env.set("HOME", "");
  // An empty HOME counts as none. The account's real home folder differs between machines, so only
  // the last path part and absoluteness are checked.
  auto dir = default_data_dir();
  EXPECT_EQ(dir.filename(), "quorl");
  EXPECT_TRUE(dir.is_absolute()) << dir;
#endif
}

}  // namespace
}  // namespace quorl::store::testing
