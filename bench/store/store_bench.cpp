// Listing a large host catalogue (every host with a sealed password), as records and as
// the reply text written straight from the rows, and recording a long command history, on
// a real database file. Prints the time per operation.
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "memory/history.hpp"
#include "records/forms.hpp"
#include "store/store.hpp"

namespace {

using quorl::store::Scope;
using quorl::store::Store;

struct TempStore {
  std::filesystem::path dir;
  std::shared_ptr<Store> store;
  TempStore() {
    // The string must be writable, because mkdtemp replaces the six X characters in place and
    // returns a pointer into it.
    std::string tmpl = (std::filesystem::temp_directory_path() / "quorl-bench-XXXXXX").string();
    dir = ::mkdtemp(tmpl.data());
    store = Store::open(dir / "data").value();
  }
  ~TempStore() {
    // The store's reference is dropped first, so that the database is not still held through it
    // when its folder is removed. The error_code overload then keeps a failed removal from
    // throwing out of the destructor.
    store.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

void fill_hosts(Store& store, const Scope& scope, std::int64_t n) {
  for (std::int64_t i = 0; i < n; ++i) {
    quorl::model::HostInput h;
    h.name = "host-" + std::to_string(i);
    h.hostname = "10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256);
    h.port = 22;
    h.username = "root";
    h.tags = {"prod", "eu"};
    h.group = "group-" + std::to_string(i % 20);
    h.password = quorl::Secret(std::string_view("password-" + std::to_string(i)));
    if (!store.hosts().create(scope, h, quorl::model::OriginKind::Manual, std::nullopt)) std::abort();
  }
}

// The catalogue is filled before the loop, so only the listing is timed. The size check turns a
// short result into an error instead of a fast figure.
void ListHosts(benchmark::State& state) {
  TempStore t;
  auto scope = Scope::make("u1", "default");
  const auto n = state.range(0);
  fill_hosts(*t.store, scope, n);
  for (auto _ : state) {
    auto hosts = t.store->hosts().list(scope);
    if (!hosts || static_cast<std::int64_t>(hosts->size()) != n) state.SkipWithError("list failed");
    benchmark::DoNotOptimize(hosts);
  }
  // Counting n items per pass makes the reported rate hosts per second, not listings per second.
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(ListHosts)->Arg(10000)->Unit(benchmark::kMillisecond);

// What hosts.list does before the socket: the rows straight into the reply's text.
void HostsReplyText(benchmark::State& state) {
  TempStore t;
  auto scope = Scope::make("u1", "default");
  const auto n = state.range(0);
  fill_hosts(*t.store, scope, n);
  for (auto _ : state) {
    // The row count is fetched inside the timed loop, so that query is part of the cost. Rows then
    // go one at a time into the text, with no vector of hosts built here.
    quorl::records::HostListText text(t.store->hosts().count(scope).value());
    if (!t.store->hosts().each(scope, [&](const quorl::model::Host& h) { text.add(h); }))
      state.SkipWithError("list failed");
    auto out = std::move(text).take();
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(HostsReplyText)->Arg(10000)->Unit(benchmark::kMillisecond);

// Commands are spread over ten host ids, 1000 each for 10000 entries. A History is built for every
// add, so its construction is timed too.
void RecordHistory(benchmark::State& state) {
  TempStore t;
  const auto n = state.range(0);
  for (auto _ : state) {
    for (std::int64_t i = 0; i < n; ++i) {
      if (!quorl::memory::History(t.store->database()).add("u1", "h" + std::to_string(i % 10), "command number " + std::to_string(i)))
        state.SkipWithError("record failed");
    }
  }
  state.SetItemsProcessed(state.iterations() * n);
}
// One iteration is fixed because the store outlives the loop: a second pass would append to a
// history that already holds 10000 entries.
BENCHMARK(RecordHistory)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
