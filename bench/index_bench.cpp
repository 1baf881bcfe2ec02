// The indexed library behind the page's requests, over HTTP against the real
// server: a catalog search (the 9,730-entry fixture) with 10,000 dummies
// against the same search in process, and GET /api/state with 10,000 and 50,000
// dummies against a bare `find` of the same tree. Prints a table; every ratio
// comes from figures of this one run.
//
//   index_bench [--rounds N]
#include <curl/curl.h>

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
#include "catalog/catalog_cache.h"
#include "catalog/catalog_search.h"
#include "core/json_io.h"
#include "library/library_index.h"
#include "library/state.h"
#include "support/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using namespace korvane;
using Clock = std::chrono::steady_clock;

std::string fixture() {
  const auto path =
      fs::path(__FILE__).parent_path().parent_path() / "tests" / "fixtures" / "catalog-9730.json";
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// `count` empty dummies, one per id; every fourth below sub-folders, as catalog
// paths often are. Neither the scan nor the index reads a file's content.
void makeDummies(const fs::path& program, int count) {
  for (int i = 0; i < count; ++i) {
    fs::path folder = program / "games" / std::to_string(1000000000000000000LL + i);
    if (i % 4 == 0) folder /= "Binaries/Win64";
    fs::create_directories(folder);
    std::ofstream(folder / ("Game_" + std::to_string(i) + "-Win64-Shipping.exe"));
  }
}

double millis(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

template <class F>
double medianMs(int rounds, F&& once) {
  std::vector<double> samples;
  samples.reserve(static_cast<std::size_t>(rounds));
  for (int i = 0; i < rounds; ++i) {
    const auto began = Clock::now();
    once();
    samples.push_back(millis(Clock::now() - began));
  }
  std::sort(samples.begin(), samples.end());
  return samples[samples.size() / 2];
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
      std::ofstream(folder.path() / catalog::kCatalogCacheFile, std::ios::binary) << fixture();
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

double findMs(const fs::path& games, int rounds) {
  const std::string command = "find '" + games.string() + "' > /dev/null";
  return medianMs(rounds, [&] {
    if (std::system(command.c_str()) != 0) std::abort();
  });
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 31;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string(argv[i]) == "--rounds") rounds = std::atoi(argv[i + 1]);
  }
  std::printf("%-46s %12s\n", "measure (p50 of rounds)", "ms");
  {
    Served s(10000, true);
    std::printf("%-46s %12.1f\n", "first scan, 10,000 dummies", s.firstScanMs);
    const std::string body = R"({"query":"war","limit":60,"windowsOnly":true})";
    (void)s.post("/api/catalog/search", body);  // the catalog is read once
    const double http = medianMs(rounds * 10, [&] { (void)s.post("/api/catalog/search", body); });
    core::Payload payload;
    payload.query = "war";
    payload.limit = 60;
    payload.windowsOnly = true;
    const double inProcess = medianMs(rounds * 10, [&] {
      const std::string reply = core::writeJson(
          core::toJson(catalog::catalogSearch(s.app->catalog, s.app->ctx, payload)));
      if (reply.empty()) std::abort();
    });
    // What the server's own path costs, with no work behind it.
    const double health = medianMs(rounds * 10, [&] { (void)s.get("/health"); });
    std::printf("%-46s %12.3f\n", "GET /health over HTTP (the path alone)", health);
    // A guarded request that a worker answers at once, with no work behind it.
    const double guarded =
        medianMs(rounds * 10, [&] { (void)s.post("/api/profiles/delete", R"({"name":"none"})"); });
    std::printf("%-46s %12.3f\n", "guarded POST answered at once, over HTTP", guarded);
    std::printf("%-46s %12.3f\n", "search over HTTP, 10,000 dummies", http);
    std::printf("%-46s %12.3f\n", "search in process, 10,000 dummies", inProcess);
    std::printf("%-46s %12.2f\n", "  ratio HTTP / in process", http / inProcess);

    const double state = medianMs(rounds, [&] { (void)s.get("/api/state"); });
    const double find = findMs(s.folder.path() / "games", rounds);
    std::printf("%-46s %12.2f  (%zu bytes)\n", "GET /api/state, 10,000 dummies", state,
                s.get("/api/state"));
    std::printf("%-46s %12.2f\n", "bare find of the same tree", find);
    std::printf("%-46s %12.3f\n", "  ratio state / find", state / find);
  }
  {
    Served s(50000, false);
    std::printf("%-46s %12.1f\n", "first scan, 50,000 dummies", s.firstScanMs);
    const double inProcess = medianMs(rounds, [&] {
      if (library::stateReply(s.app->ctx).empty()) std::abort();
    });
    std::printf("%-46s %12.2f\n", "state reply in process, 50,000 dummies", inProcess);
    const double state = medianMs(rounds, [&] { (void)s.get("/api/state"); });
    const double find = findMs(s.folder.path() / "games", rounds);
    std::printf("%-46s %12.2f  (%zu bytes)\n", "GET /api/state, 50,000 dummies", state,
                s.get("/api/state"));
    std::printf("%-46s %12.2f\n", "bare find of the same tree", find);
    std::printf("%-46s %12.3f\n", "  ratio state / find", state / find);
  }
  return 0;
}
