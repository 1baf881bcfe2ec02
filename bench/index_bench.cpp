// The indexed library behind the page's requests, over HTTP against the real
// server: a catalog search (the 9,730-entry fixture) with 10,000 dummies
// against the same search in process, and GET /api/state with 10,000 and 50,000
// dummies against a bare `find` of the same tree. Prints a table; every ratio
// comes from figures of this one run. Timed rows give p50 and p90 and the
// context switches per request of the whole process (client and server).
//
// The search rows end with the list's filters and orders (themes, each sort
// order) against a configuration with playtime for every tenth catalog entry.
//
//   index_bench [--rounds N] [--search-only]   (--search-only: stop after the search)
#include <curl/curl.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/http_server.h"
#include "bench_tree.h"
#include "catalog/catalog_cache.h"
#include "catalog/catalog_parser.h"
#include "catalog/catalog_search.h"
#include "core/json_io.h"
#include "library/library_index.h"
#include "library/state.h"
#include "support/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using namespace korvane;
using Clock = std::chrono::steady_clock;

using bench::fixtureCatalog;
using bench::makeDummies;

double millis(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

// Context switches of the whole process (both ends of the loopback
// connection live here), voluntary and not: each is a thread put to sleep or
// woken on the way.
long contextSwitches() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_nvcsw + usage.ru_nivcsw;
}

struct Samples {
  std::vector<double> ms;
  long switches = 0;

  template <class F>
  void take(F&& once) {
    const long switchesBefore = contextSwitches();
    const auto began = Clock::now();
    once();
    ms.push_back(millis(Clock::now() - began));
    switches += contextSwitches() - switchesBefore;
  }
  double at(double share) const {
    std::vector<double> sorted = ms;
    std::sort(sorted.begin(), sorted.end());
    return sorted[static_cast<std::size_t>(static_cast<double>(sorted.size() - 1) * share)];
  }
  double p50() const { return at(0.5); }
  double p90() const { return at(0.9); }
  double switchesPerRound() const {
    return static_cast<double>(switches) / static_cast<double>(ms.size());
  }
};

template <class F>
Samples timeRounds(int rounds, F&& once) {
  Samples samples;
  for (int i = 0; i < rounds; ++i) samples.take(once);
  return samples;
}

template <class F>
double medianMs(int rounds, F&& once) {
  return timeRounds(rounds, once).p50();
}

void printSamples(const char* what, const Samples& s) {
  std::printf("%-46s %9.3f %9.3f %9.1f\n", what, s.p50(), s.p90(), s.switchesPerRound());
}

void printRatio(const char* what, const Samples& http, const Samples& inProcess) {
  std::printf("%-46s %9.2f %9.2f\n", what, http.p50() / inProcess.p50(),
              http.p90() / inProcess.p90());
}

// A program folder served as the product serves it: the index started and the
// routes on a loopback port.
struct Served {
  test::TempFolder folder;
  std::unique_ptr<app::App> app;
  std::unique_ptr<app::HttpServer> server;
  std::future<Status> serving;
  double firstScanMs = 0;

  Served(int dummies, bool withCatalog) {
    makeDummies(folder.path(), dummies);
    if (withCatalog) {
      std::ofstream(folder.path() / catalog::kCatalogCacheFile, std::ios::binary)
          << fixtureCatalog();
    }
    app = std::make_unique<app::App>(folder.path(), catalog::CatalogSources{});
    app->identity.token = std::string(48, 'f');
    const auto began = Clock::now();
    app->ctx.library = std::make_shared<library::LibraryIndex>(folder.path());
    app->ctx.library->start();
    (void)app->ctx.library->snapshot();
    firstScanMs = millis(Clock::now() - began);
    app::registerRoutes(*app);
    server =
        std::make_unique<app::HttpServer>(app->router, app->identity, [](const std::string&) {});
    if (!server->listen("127.0.0.1:0")) std::abort();
    app->identity.port = server->localPort();
    app->identity.address = server->localAddress();
    serving = std::async(std::launch::async, [this] { return server->serve(); });
  }
  ~Served() {
    (void)server->close();
    (void)serving.get();
  }

  std::size_t get(const std::string& target) { return client.exchange(url(target), nullptr); }
  std::size_t post(const std::string& target, const std::string& body) {
    return client.exchange(url(target), &body);
  }
  std::string url(const std::string& target) const {
    return "http://" + app->identity.address + target;
  }

  // One connection kept open across requests, as the page's browser keeps it.
  struct Client {
    CURL* curl = curl_easy_init();
    curl_slist* headers = nullptr;
    std::string body;
    explicit Client(const std::string& token) {
      headers = curl_slist_append(headers, ("X-Lanceur-Token: " + token).c_str());
      headers = curl_slist_append(headers, "Content-Type: application/json");
      curl_easy_setopt(
          curl, CURLOPT_WRITEFUNCTION, +[](char* p, size_t, size_t n, void* out) {
            static_cast<std::string*>(out)->append(p, n);
            return n;
          });
      curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    }
    ~Client() {
      curl_slist_free_all(headers);
      curl_easy_cleanup(curl);
    }
    std::size_t exchange(const std::string& url, const std::string* post) {
      body.clear();
      curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
      if (post) {
        curl_slist* withOrigin =
            curl_slist_append(nullptr, ("Origin: " + url.substr(0, url.find('/', 7))).c_str());
        for (curl_slist* h = headers; h; h = h->next)
          withOrigin = curl_slist_append(withOrigin, h->data);
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, withOrigin);
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, post->c_str());
        const CURLcode done = curl_easy_perform(curl);
        curl_slist_free_all(withOrigin);
        if (done != CURLE_OK) std::abort();
      } else {
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
        if (curl_easy_perform(curl) != CURLE_OK) std::abort();
      }
      long status = 0;
      curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
      if (status != 200) std::abort();
      return body.size();
    }
  };
  Client client{std::string(48, 'f')};
};

// A heavy player's configuration: a playtime record, and the end of its last
// session, for every tenth catalog entry.
void seedPlaytime(core::Context& ctx) {
  auto entries = catalog::parseCatalog(fixtureCatalog());
  if (!entries) std::abort();
  std::lock_guard lock(ctx.stateLock);
  if (!ctx.config.playtime) ctx.config.playtime.emplace();
  for (std::size_t i = 0; i < entries->size(); i += 10) {
    core::PlaytimeStats& stats = (*ctx.config.playtime)[(*entries)[i].id + "/game.exe"];
    stats.totalSeconds = static_cast<std::int64_t>((i * 7919) % 100000);
    stats.sessions = 1;
    stats.lastEnded = 1700000000 + static_cast<std::int64_t>((i * 104729) % 10000000);
  }
}

double findMs(const fs::path& games, int rounds) {
  const std::string command = "find '" + games.string() + "' > /dev/null";
  return medianMs(rounds, [&] {
    if (std::system(command.c_str()) != 0) std::abort();
  });
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 31;
  bool searchOnly = false;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--rounds" && i + 1 < argc) rounds = std::atoi(argv[++i]);
    if (std::string(argv[i]) == "--search-only") searchOnly = true;
  }
  std::printf("%-46s %9s %9s %9s\n", "measure", "p50 ms", "p90 ms", "switches");
  {
    Served s(10000, true);
    std::printf("%-46s %9.1f\n", "first scan, 10,000 dummies", s.firstScanMs);
    const std::string body = R"({"query":"war","limit":60,"windowsOnly":true})";
    const std::size_t replyBytes = s.post("/api/catalog/search", body);  // reads the catalog once
    std::printf("%-46s %9zu\n", "search reply bytes", replyBytes);
    core::Payload payload;
    payload.query = "war";
    payload.limit = 60;
    payload.windowsOnly = true;
    const auto overHttp = [&] { (void)s.post("/api/catalog/search", body); };
    const auto inProcess = [&] {
      const std::string reply = core::writeJson(
          core::toJson(catalog::catalogSearch(s.app->catalog, s.app->ctx, payload)));
      if (reply.empty()) std::abort();
    };
    // The route's own work (payload, language, reply) without the server.
    app::Request request;
    request.method = "POST";
    request.path = request.target = "/api/catalog/search";
    request.body = body;
    const app::Route* route = s.app->router.find(request.path);
    const auto handler = [&] {
      if (route->handle(request).body.empty()) std::abort();
    };

    // What the server's own path costs, with no work behind it.
    printSamples("GET /health over HTTP (the path alone)",
                 timeRounds(rounds * 10, [&] { (void)s.get("/health"); }));
    // A guarded request that a worker answers at once, with no work behind it.
    printSamples("guarded POST answered at once, over HTTP", timeRounds(rounds * 10, [&] {
                   (void)s.post("/api/profiles/delete", R"({"name":"none"})");
                 }));

    // Each kind many times over, as a burst of keystrokes sends them.
    const Samples httpBurst = timeRounds(rounds * 10, overHttp);
    const Samples inProcessBurst = timeRounds(rounds * 10, inProcess);
    printSamples("search over HTTP, back to back", httpBurst);
    printSamples("search in process, back to back", inProcessBurst);
    printRatio("  ratio HTTP / in process", httpBurst, inProcessBurst);

    // One of each in turn, so that both see the same load and every request
    // finds the server's threads asleep, as a single keystroke does.
    Samples httpTurn, inProcessTurn, handlerTurn;
    for (int i = 0; i < rounds * 10; ++i) {
      httpTurn.take(overHttp);
      inProcessTurn.take(inProcess);
      handlerTurn.take(handler);
    }
    // The floor for a request that finds the server's threads asleep.
    Samples healthTurn;
    for (int i = 0; i < rounds * 10; ++i) {
      healthTurn.take([&] { (void)s.get("/health"); });
      (void)timeRounds(1, inProcess);
    }
    printSamples("GET /health over HTTP, in turn", healthTurn);
    printSamples("search over HTTP, in turn", httpTurn);
    printSamples("search route handler in process, in turn", handlerTurn);
    printSamples("search in process, in turn", inProcessTurn);
    printRatio("  ratio HTTP / in process", httpTurn, inProcessTurn);

    // The filters and orders of the catalog list, back to back, with a playtime
    // record for every tenth catalog entry.
    seedPlaytime(s.app->ctx);
    const std::pair<const char*, const char*> variants[] = {
        {"query war", R"({"query":"war","limit":60,"windowsOnly":true})"},
        {"no query", R"({"limit":60,"windowsOnly":true})"},
        {"themes Action", R"({"limit":60,"windowsOnly":true,"themes":["Action"]})"},
        {"themes Horror, Puzzle; query war",
         R"({"query":"war","limit":60,"windowsOnly":true,"themes":["Horror","Puzzle"]})"},
        {"sort name", R"({"limit":60,"windowsOnly":true,"sort":"name"})"},
        {"sort name, offset 4800",
         R"({"limit":60,"offset":4800,"windowsOnly":true,"sort":"name"})"},
        {"sort playtime", R"({"limit":60,"windowsOnly":true,"sort":"playtime"})"},
        {"sort recent", R"({"limit":60,"windowsOnly":true,"sort":"recent"})"},
        {"sort name; query war", R"({"query":"war","limit":60,"windowsOnly":true,"sort":"name"})"},
        {"sort playtime; themes Action",
         R"({"limit":60,"windowsOnly":true,"sort":"playtime","themes":["Action"]})"},
    };
    for (const auto& [what, variantBody] : variants) {
      const auto decoded = core::decodePayload(variantBody);
      if (!decoded) std::abort();
      const Samples local = timeRounds(rounds * 10, [&] {
        const std::string reply = core::writeJson(
            core::toJson(catalog::catalogSearch(s.app->catalog, s.app->ctx, *decoded)));
        if (reply.empty()) std::abort();
      });
      const std::string body = variantBody;
      const Samples http =
          timeRounds(rounds * 10, [&] { (void)s.post("/api/catalog/search", body); });
      printSamples(("in process: " + std::string(what)).c_str(), local);
      printSamples(("  over HTTP: " + std::string(what)).c_str(), http);
    }
    if (searchOnly) return 0;

    const double state = medianMs(rounds, [&] { (void)s.get("/api/state"); });
    const double find = findMs(s.folder.path() / "games", rounds);
    std::printf("%-46s %9.2f  (%zu bytes)\n", "GET /api/state, 10,000 dummies", state,
                s.get("/api/state"));
    std::printf("%-46s %9.2f\n", "bare find of the same tree", find);
    std::printf("%-46s %9.3f\n", "  ratio state / find", state / find);
  }
  {
    Served s(50000, false);
    std::printf("%-46s %9.1f\n", "first scan, 50,000 dummies", s.firstScanMs);
    const double inProcess = medianMs(rounds, [&] {
      if (library::stateReply(s.app->ctx).empty()) std::abort();
    });
    std::printf("%-46s %9.2f\n", "state reply in process, 50,000 dummies", inProcess);
    const double state = medianMs(rounds, [&] { (void)s.get("/api/state"); });
    const double find = findMs(s.folder.path() / "games", rounds);
    std::printf("%-46s %9.2f  (%zu bytes)\n", "GET /api/state, 50,000 dummies", state,
                s.get("/api/state"));
    std::printf("%-46s %9.2f\n", "bare find of the same tree", find);
    std::printf("%-46s %9.3f\n", "  ratio state / find", state / find);
  }
  return 0;
}
