// Catalog parsing: speed in MB/s and the memory a loaded catalog keeps; catalog
// search per request, as the route runs it. On the real fixture and on a
// synthetic catalog of 100,000 entries made from it.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "catalog/catalog_parser.h"
#include "catalog/catalog_search.h"
#include "catalog/loaded_catalog.h"
#include "support/files.h"
#include "support/temp_folder.h"

namespace {

using korvane::catalog::LoadedCatalog;
using korvane::catalog::parseCatalog;

// The path hangs off this source file's own location, so the build's source tree must still be
// there at run time. The file is read on the first call only; later callers share the same string.
// If it can't be opened the result is an empty string, which synthetic() then fails to parse with
// an exception.
const std::string& fixture() {
  static const std::string body = [] {
    const auto path = std::filesystem::path(__FILE__).parent_path().parent_path() / "tests" /
                      "fixtures" / "catalog-9730.json";
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }();
  return body;
}

// The fixture's entries over and over, each with a new id.
const std::string& synthetic() {
  // Built on first use, so a run filtered to the fixture benchmarks never pays for it. Callers
  // fetch it before their timing loop starts.
  static const std::string body = [] {
    const auto entries = nlohmann::json::parse(fixture());
    std::string out = "[";
    for (std::size_t i = 0; i < 100000; ++i) {
      // A copy, so the parsed originals keep their ids. With 3 entries, i = 7 would copy entry 1
      // and give it the id 1100000000000000007.
      nlohmann::json entry = entries[i % entries.size()];
      entry["id"] = std::to_string(1100000000000000000ULL + i);
      if (i > 0) out += ", ";
      out += entry.dump();
    }
    return out + "]";
  }();
  return body;
}

// Blocks that malloc maps separately are missing from uordblks, so hblkhd is added; large buffers
// would otherwise go uncounted.
std::size_t heapInUse() {
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

// The second field of statm is the resident size in pages, taken here as 4096 bytes each. An
// unreadable file counts as 0.
std::size_t residentBytes() {
  long pages = 0, resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return static_cast<std::size_t>(resident) * 4096;
}

void parse(benchmark::State& state, const std::string& body) {
  for (auto _ : state) {
    auto games = parseCatalog(body);
    benchmark::DoNotOptimize(games);
    // Freeing the records is not part of reading them.
    state.PauseTiming();
    // Left to the end of the scope, the records would be freed with the clock running again.
    games = {};
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
  state.counters["json_MB"] = static_cast<double>(body.size()) / 1e6;
}

// What one loaded catalog keeps (entries and their usable executables), against
// the size of its JSON.
void loaded(benchmark::State& state, const std::string& body) {
  for (auto _ : state) {
    // Hands free heap pages back to the system first. Otherwise the new catalog could settle in
    // pages already counted as resident, and its growth would look too small.
    malloc_trim(0);
    const std::size_t heapBefore = heapInUse();
    const std::size_t rssBefore = residentBytes();
    auto catalog = std::make_unique<LoadedCatalog>(std::move(*parseCatalog(body)));
    // The parser's temporaries are gone by now; this trim keeps their empty pages out of the
    // second reading.
    malloc_trim(0);
    const double heap = static_cast<double>(heapInUse() - heapBefore);
    // Both readings become doubles before the subtraction, so a resident size that shrank gives a
    // negative figure.
    const double rss = static_cast<double>(residentBytes()) - static_cast<double>(rssBefore);
    state.counters["entries"] = static_cast<double>(catalog->games.size());
    // Bytes kept per byte of JSON: 15 MB held for a 10 MB body gives 1.5. Each iteration
    // overwrites the counters, so the last one is reported.
    state.counters["heap_ratio"] = heap / static_cast<double>(body.size());
    state.counters["rss_ratio"] = rss / static_cast<double>(body.size());
    benchmark::DoNotOptimize(catalog);
  }
}

void BM_ParseFixture(benchmark::State& state) {
  parse(state, fixture());
}
void BM_ParseSynthetic100k(benchmark::State& state) {
  parse(state, synthetic());
}
void BM_LoadedFixture(benchmark::State& state) {
  loaded(state, fixture());
}
void BM_LoadedSynthetic100k(benchmark::State& state) {
  loaded(state, synthetic());
}

// A program folder whose fresh cache file holds `body` (so no download), with
// an empty library.
struct SearchSetup {
  explicit SearchSetup(const std::string& body)
      : cache(
            korvane::catalog::CatalogCache::Seams{.programFolder = folder.path(), .sources = {}}) {
    // The file must be in place before ensureCatalog runs, since the cache has no sources to fall
    // back on.
    korvane::test::spit(folder.path() / korvane::catalog::kCatalogCacheFile, body);
    (void)cache.ensureCatalog(false);
  }
  // One request as the route serves it: the operation and the JSON reply.
  std::size_t request(const korvane::core::Payload& payload) {
    const auto result = korvane::catalog::catalogSearch(cache, folder.path(), payload);
    const std::string reply = korvane::core::writeJson(korvane::core::toJson(result));
    benchmark::DoNotOptimize(reply);
    // The total covers all matches, not just the returned page; bulkScan relies on it to know when
    // to stop.
    return result.state ? (*result.state)["total"].get<std::size_t>() : 0;
  }
  // Must stay declared before the cache, whose initializer already asks for the folder's path. It
  // is also destroyed after it.
  korvane::test::TempFolder folder;
  korvane::catalog::CatalogCache cache;
};

// One setup serves every fixture search, so writing and loading the catalog happens once, outside
// the timed loops.
SearchSetup& fixtureSearch() {
  static SearchSetup setup(fixture());
  return setup;
}
SearchSetup& syntheticSearch() {
  static SearchSetup setup(synthetic());
  return setup;
}

void searchPage(benchmark::State& state, SearchSetup& setup, const char* query) {
  korvane::core::Payload payload;
  payload.query = query;
  payload.limit = 60;
  payload.windowsOnly = true;
  std::size_t total = 0;
  for (auto _ : state) total = setup.request(payload);
  state.counters["matches"] = static_cast<double>(total);
}

// Every page of 1000 of a bulk selection, one after another.
void bulkScan(benchmark::State& state, SearchSetup& setup) {
  korvane::core::Payload payload;
  payload.limit = 1000;
  payload.windowsOnly = true;
  std::size_t pages = 0;
  for (auto _ : state) {
    // Reset for each scan, so the counter reports the pages of one scan and not their sum over the
    // iterations.
    pages = 0;
    // Any value above 0 lets the first request go out; its reply then sets the real bound. With
    // 2500 matches the offsets are 0, 1000 and 2000, so 3 pages; with none, a single request still
    // counts as 1 page.
    std::size_t total = 1;
    for (payload.offset = 0; static_cast<std::size_t>(payload.offset) < total;
         payload.offset += 1000, ++pages) {
      total = setup.request(payload);
    }
  }
  state.counters["pages"] = static_cast<double>(pages);
}

void BM_SearchFixtureEmpty(benchmark::State& state) {
  searchPage(state, fixtureSearch(), "");
}
void BM_SearchFixtureWord(benchmark::State& state) {
  searchPage(state, fixtureSearch(), "portal");
}
void BM_BulkScanFixture(benchmark::State& state) {
  bulkScan(state, fixtureSearch());
}
void BM_SearchSynthetic100kEmpty(benchmark::State& state) {
  searchPage(state, syntheticSearch(), "");
}
void BM_SearchSynthetic100kWord(benchmark::State& state) {
  searchPage(state, syntheticSearch(), "portal");
}
void BM_BulkScanSynthetic100k(benchmark::State& state) {
  bulkScan(state, syntheticSearch());
}

BENCHMARK(BM_ParseFixture)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseSynthetic100k)->Unit(benchmark::kMillisecond);
// Three fixed passes, because the memory counters are the result here and gain nothing from the
// longer run a stable timing needs.
BENCHMARK(BM_LoadedFixture)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_LoadedSynthetic100k)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SearchFixtureEmpty)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SearchFixtureWord)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BulkScanFixture)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchSynthetic100kEmpty)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SearchSynthetic100kWord)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BulkScanSynthetic100k)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
