// The OpenSSH client as a judge of the exported configuration: `ssh -G -F FILE ALIAS`
// prints how OpenSSH reads a host, and that must be what the stored host means. Hosts the
// writer leaves out must leave no trace in what OpenSSH reads.
#include <unistd.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "exchange/exchange.hpp"
#include "exchange/sshconfig.hpp"
#include "fixtures/process.hpp"
#include "fixtures/temp_dir.hpp"
#include "support.hpp"

namespace quorl::exchange {
namespace {

using model::AuthKind;
using model::Host;
using testing::stored;

// An absolute path, so the program SetUp checks for is the very one ssh_reads runs, whatever PATH
// holds.
constexpr const char* kSsh = "/usr/bin/ssh";

// Lowers A to Z only and does not depend on the locale. The bytes of a UTF-8 name such as
// "пример.рф" lie outside that range and pass through unchanged.
std::string ascii_lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// The settings `ssh -G` prints, first value of each keyword (several for identityfile).
struct Reading {
  // Stays -1 when the program could not be started, so a failed launch cannot be mistaken for exit
  // status 0.
  int status = -1;
  std::string errors;
  std::multimap<std::string, std::string> values;
  std::string first(const std::string& key) const {
    auto it = values.find(key);
    return it == values.end() ? std::string("<none>") : it->second;
  }
};

// Runs the client and splits its output into keyword and value at the first blank of each line. A
// value may hold blanks itself: "identityfile ~/.ssh/my key" keeps "~/.ssh/my key" whole. The "--"
// ends the options, so an alias beginning with a dash is still read as a host.
Reading ssh_reads(const std::string& config, const std::string& alias) {
  auto run = fixtures::run({kSsh, "-G", "-F", config, "--", alias});
  Reading r;
  if (!run) {
    r.errors = run.error().text();
    return r;
  }
  r.status = run->status;
  r.errors = run->err;
  std::size_t start = 0;
  while (start < run->out.size()) {
    std::size_t lf = run->out.find('\n', start);
    // A last line without a line feed still counts, and start then moves past the end and finishes
    // the loop.
    if (lf == std::string::npos) lf = run->out.size();
    const std::string line = run->out.substr(start, lf - start);
    const std::size_t blank = line.find(' ');
    // Lines without a blank have no value and are left out.
    if (blank != std::string::npos) r.values.emplace(line.substr(0, blank), line.substr(blank + 1));
    start = lf + 1;
  }
  return r;
}

class OpenSshReadsExport : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp also keeps the test body from running, so a machine without the client
    // reports a skip and not a failure.
    if (::access(kSsh, X_OK) != 0) GTEST_SKIP() << "the OpenSSH client is not installed";
  }
  fixtures::TempDir dir_{"quorl-exchange-ssh"};
};

// Fifteen hosts go in: the first five are awkward but can be expressed, and the other ten must be
// left out whole. What OpenSSH then prints is compared with the stored fields, not with the text
// of the file.
TEST_F(OpenSshReadsExport, EveryWrittenHostMeansWhatItsStoredHostMeans) {
  const std::vector<Export> entries{
      stored(Host{.name = "web", .hostname = "Web.Example.COM", .port = 2222, .username = "deploy",
                  .authKind = AuthKind::Key, .keyPath = "~/.ssh/my key", .group = "Прод"}),
      stored(Host{.name = "db 1 (prod) & <co>", .hostname = "10.0.0.5", .port = 22, .username = "pg",
                  .authKind = AuthKind::Agent}),
      stored(Host{.name = ".hidden Ж", .hostname = "пример.рф", .port = 65535, .username = "Вася&<>.@x",
                  .authKind = AuthKind::Key, .keyPath = "/keys/it's a 'q' & <b>/../id"}),
      stored(Host{.name = "win", .hostname = "h.example.com", .port = 1, .username = "DOMAIN\\ann",
                  .authKind = AuthKind::Key, .keyPath = "C:\\Users\\ann\\key.ppk"}),
      stored(Host{.name = "   ", .hostname = "blank-name.example.com", .port = 22, .username = "root"}),
      stored(Host{.name = "eq=sign,comma", .hostname = "=", .port = 22, .username = "u"}),
      // Each of these would add a line of its own or change how OpenSSH reads the file.
      stored(Host{.name = "pwn1", .hostname = "x\n    ProxyCommand touch /tmp/quorl-pwned", .port = 22, .username = "u"}),
      stored(Host{.name = "pwn2\n    LocalCommand id", .hostname = "h", .port = 22, .username = "u"}),
      stored(Host{.name = "pwn3", .hostname = "h", .port = 22, .username = "u", .group = "g\rProxyJump evil"}),
      stored(Host{.name = "pwn4", .hostname = "h", .port = 22, .username = "u\x0bUser root"}),
      stored(Host{.name = "pwn5", .hostname = "h h", .port = 22, .username = "u"}),
      stored(Host{.name = "pwn6", .hostname = "%h.evil", .port = 22, .username = "u"}),
      stored(Host{.name = "pwn7", .hostname = "h", .port = 22, .username = ""}),
      stored(Host{.name = "pwn9", .hostname = "h", .port = 22, .username = "u", .authKind = AuthKind::Key,
                  .keyPath = "C:\\my keys\\"}),
      stored(Host{.name = "pwn8", .hostname = "h", .port = 22, .username = "u", .authKind = AuthKind::Key,
                  .keyPath = "/k/\" -oProxyCommand=x \""}),
  };
  const Exported out = export_hosts(Format::Sshconfig, entries);
  const std::string path = (dir_ / "config").string();
  {
    // The inner block closes the stream, which flushes it, before ssh opens the file. Binary mode
    // keeps the exported bytes as they are.
    std::ofstream f(path, std::ios::binary);
    f << out.content;
  }
  // Five hosts are written; every other one is skipped.
  ASSERT_EQ(out.count, 5u) << out.content;

  struct Want {
    std::string alias, hostname, port, user, identity;
  };
  // Characters that do not fit an alias become one dash each: in "db 1 (prod) & <co>" the five
  // characters ") & <" after prod give five dashes. A leading dot and Cyrillic letters stay, and a
  // name of blanks alone becomes "host".
  const Want wants[] = {
      {"web", "web.example.com", "2222", "deploy", "~/.ssh/my key"},
      {"db-1--prod-----co-", "10.0.0.5", "22", "pg", "<none>"},
      {".hidden-Ж", "пример.рф", "65535", "Вася&<>.@x", "/keys/it's a 'q' & <b>/../id"},
      {"win", "h.example.com", "1", "DOMAIN\\ann", "C:\\Users\\ann\\key.ppk"},
      {"host", "blank-name.example.com", "22", "root", "<none>"},
  };
  for (const Want& w : wants) {
    const Reading r = ssh_reads(path, w.alias);
    ASSERT_EQ(r.status, 0) << w.alias << ": " << r.errors << "\n" << out.content;
    // OpenSSH prints the hostname in lower case, so "Web.Example.COM" comes back as
    // "web.example.com".
    EXPECT_EQ(r.first("hostname"), ascii_lower(w.hostname)) << w.alias;
    EXPECT_EQ(r.first("port"), w.port) << w.alias;
    EXPECT_EQ(r.first("user"), w.user) << w.alias;
    if (w.identity == "<none>") {
      // Only OpenSSH's own defaults, none of ours.
      for (auto [it, end] = r.values.equal_range("identityfile"); it != end; ++it)
        EXPECT_TRUE(it->second.starts_with("~/.ssh/id_")) << it->second;
    } else {
      EXPECT_EQ(r.first("identityfile"), w.identity) << w.alias;
      // A key path of our own replaces the default list, so exactly one must be printed.
      EXPECT_EQ(r.values.count("identityfile"), 1u) << w.alias;
    }
    // Looks through the values of every keyword and not just the likely ones, as a stray line
    // could surface under any of them, ProxyJump for instance.
    for (const auto& [key, value] : r.values) {
      EXPECT_EQ(value.find("touch"), std::string::npos) << key;
      EXPECT_EQ(value.find("evil"), std::string::npos) << key;
    }
    EXPECT_EQ(r.first("localcommand"), "<none>") << w.alias;
    EXPECT_EQ(r.first("proxycommand"), "<none>") << w.alias;
  }

  // Skipped hosts are reported under their stored names, line breaks included, and in the order
  // they were passed in, which is why pwn9 comes before pwn8.
  std::vector<std::string> skipped;
  for (const auto& s : out.skipped) skipped.push_back(s.name);
  EXPECT_EQ(skipped, (std::vector<std::string>{"eq=sign,comma", "pwn1", "pwn2\n    LocalCommand id",
                                               "pwn3", "pwn4", "pwn5", "pwn6", "pwn7", "pwn9", "pwn8"}));
  // Read back by our own reader, the file gives the same five hosts.
  const auto back = sshconfig::parse(out.content);
  ASSERT_EQ(back.parsed.size(), 5u);
  // The reader knows only the alias, so a round trip through the file does not bring back the name
  // "db 1 (prod) & <co>".
  EXPECT_EQ(back.parsed[1].host.name, "db-1--prod-----co-");
}

TEST_F(OpenSshReadsExport, AnEmptyExportIsAValidConfiguration) {
  const std::string path = (dir_ / "empty").string();
  {
    std::ofstream f(path, std::ios::binary);
    f << export_hosts(Format::Sshconfig, {}).content;
  }
  // No Host block can match here, so OpenSSH takes the alias itself for the hostname.
  const Reading r = ssh_reads(path, "anything");
  EXPECT_EQ(r.status, 0) << r.errors;
  EXPECT_EQ(r.first("hostname"), "anything");
}

}  // namespace
}  // namespace quorl::exchange
