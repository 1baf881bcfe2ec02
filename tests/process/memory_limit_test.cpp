// The real binary under a 512 MiB address-space limit, with a library of 2,000
// dummies and 64 connections of mixed requests: running short of memory may cost
// a request (a 503), never the process. Without the limit nothing is busy.
//
// KORVANE_MEMORY_LOAD_SECONDS sets the length of each run (60 s by default).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "support/files.h"
#include "support/http.h"
#include "support/korvane_install.h"

namespace korvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Ids start at 3, 4 and 5 times 10^18 for the planted, runnable and added dummies, so the three
// groups never share an id, and all of them fit a signed 64-bit integer.
constexpr std::size_t kPlantedDummies = 2000;
constexpr std::size_t kRunnableDummies = 8;
constexpr std::size_t kAddedIds = 200;
constexpr int kConnections = 64;
// 536870912 is 512 * 1024 * 1024 bytes. Given a single number, prlimit sets both the soft and the
// hard limit, so an unprivileged process cannot raise it again.
constexpr const char* kAddressSpaceLimit = "--as=536870912";

// Text that does not start with a number, or a number too big for long, makes stol throw and falls
// back to 60 s. Anything after the digits is ignored: "90x" gives 90 s.
std::chrono::seconds loadDuration() {
  if (const char* text = std::getenv("KORVANE_MEMORY_LOAD_SECONDS")) {
    try {
      return std::chrono::seconds(std::stol(text));
    } catch (...) {
    }
  }
  return 60s;
}

// Still running (a process that ended stays a zombie until it is waited for).
bool alive(long pid) {
  // The name in parentheses may itself hold spaces or ')', so the state letter is looked for after
  // the last ')': in "812 (korvane) S 1" it sits two characters further on. An empty text has no
  // ')' and counts as not alive.
  std::string stat = test::slurp("/proc/" + std::to_string(pid) + "/stat");
  auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

// The largest address space the process had, from its status ("" once gone).
std::string addressSpacePeak(long pid) {
  std::string status = test::slurp("/proc/" + std::to_string(pid) + "/status");
  auto at = status.find("VmPeak:");
  if (at == std::string::npos) return "";
  auto end = status.find('\n', at);
  // 7 is the length of "VmPeak:", so "VmPeak:   524288 kB" comes out as "524288 kB" once the
  // leading blanks are cut.
  std::string line = status.substr(at + 7, end - at - 7);
  return line.substr(line.find_first_not_of(" \t"));
}

// Shared by the client threads of a run: the counters are atomic, and the map alone needs the
// mutex. Each counter is read separately, so requests = ok + busy + other is only certain once the
// clients are joined.
struct Tally {
  std::atomic<long> requests{0};
  std::atomic<long> ok{0};
  std::atomic<long> busy{0};
  std::atomic<long> other{0};
  std::mutex mu;
  std::map<std::string, long> otherByKind;  // "<kind> <status>"

  void count(const std::string& kind, int status) {
    ++requests;
    if (status == 200) {
      ++ok;
    } else if (status == 503) {
      ++busy;
    } else {
      ++other;
      std::lock_guard lock(mu);
      ++otherByKind[kind + " " + std::to_string(status)];
    }
  }

  std::string figures() const {
    return "requests " + std::to_string(requests) + ", 200: " + std::to_string(ok) +
           ", 503: " + std::to_string(busy) + ", other: " + std::to_string(other);
  }
};

// SetUp fills the install folder before a test calls start(), so the server finds the whole
// library at launch. Each test then runs the load, reports, and checks the tally while the process
// is still there; TearDown ends it.
class MemoryLimit : public ::testing::Test {
 protected:
  void SetUp() override {
    // Planted dummies: the scan lists them whatever they hold; none is launched.
    for (std::size_t i = 0; i < kPlantedDummies; ++i) {
      const fs::path folder = install_.folder() / "games" / std::to_string(3000000000000000000 + i);
      fs::create_directories(folder / "bin");
      std::ofstream(folder / "bin" / ("Jeu " + std::to_string(i) + ".exe")) << "MZ";
    }
    fs::copy_file(KORVANE_CATALOG_FIXTURE, install_.folder() / "catalogue-discord-cache.json");
  }

  void TearDown() override { finish(); }

  // Starts the copy, under `limit` when given, and adds the dummies that the load
  // launches and stops.
  void start(std::optional<std::string> limit) {
    setenv("PATH", install_.bin().c_str(), 1);
    const std::string program = (install_.folder() / "korvane").string();
    // prlimit sets the limit on itself and then executes the program in its own place, so the pid
    // held here is the server's, which alive() and addressSpacePeak() rely on.
    auto p = limit ? platform::Process::start("/usr/bin/prlimit", {*limit, program}, "/")
                   : platform::Process::start(program, {}, "/");
    ASSERT_TRUE(p) << p.error().text;
    // Stored before the next assertions: if one of them fails, TearDown still finds the process
    // and ends it.
    process_.emplace(std::move(*p));
    auto port = install_.servingPort();
    ASSERT_TRUE(port) << install_.log();
    port_ = *port;
    // post() sends this token, so it must be read from the page before the first dummy is added.
    token_ = test::tokenOf(test::httpGet(port_, "/").body);
    ASSERT_EQ(token_.size(), 48u);
    for (std::size_t i = 0; i < kRunnableDummies; ++i) {
      auto added = post("/api/games/add", R"({"id":")" + std::to_string(4000000000000000000 + i) +
                                              R"(","exe":"run.exe","name":"Lançable"})");
      ASSERT_EQ(added.status, 200) << added.body;
    }
  }

  test::HttpReply post(const std::string& target, const std::string& body) const {
    test::HttpCall call;
    call.method = "POST";
    call.target = target;
    call.headers = {{"X-Lanceur-Token", token_},
                    {"Origin", "http://127.0.0.1:" + std::to_string(port_)}};
    call.body = body;
    return test::httpCall(port_, call, 30s);
  }

  // One request of the mix, chosen by `n`.
  void request(std::size_t n, Tally& tally) const {
    auto count = [&](const char* kind, const test::HttpReply& reply) {
      tally.count(kind, reply.status);
    };
    // Ten consecutive values of n give three state reads, two searches, a launch with its stop, an
    // add, two malformed bodies and a health check: eleven requests in all.
    switch (n % 10) {
      case 0:
      case 1:
      case 2: {
        test::HttpCall state;
        state.target = "/api/state";
        count("state", test::httpCall(port_, state, 30s));
        break;
      }
      case 3:
      case 4:
        // The letter and the offset vary with n: 303 searches for "r" (303 % 26 = 17) from offset
        // 3.
        count("search", post("/api/catalog/search",
                             R"({"query":")" + std::string(1, static_cast<char>('a' + n % 26)) +
                                 R"(","limit":100,"offset":)" + std::to_string(n % 300) + "}"));
        break;
      case 5: {
        const std::string paths = R"({"paths":[")" +
                                  std::to_string(4000000000000000000 + n % kRunnableDummies) +
                                  R"(/run.exe"]})";
        count("launch", post("/api/launch", paths));
        count("stop", post("/api/stop", paths));
        break;
      }
      case 6:
        count("add", post("/api/games/add",
                          R"({"id":")" + std::to_string(5000000000000000000 + n % kAddedIds) +
                              R"(","exe":"bin\\ajout.exe","name":"Ajout"})"));
        break;
      // The malformed bodies are tallied like the rest, and both tests want `other` at zero, so
      // these too must be answered with 200, or with 503 under the limit.
      case 7: count("bad json", post("/api/games/add", "{\"id\":")); break;
      case 8: count("bad type", post("/api/catalog/search", R"({"limit":"cent"})")); break;
      case 9: count("health", test::httpGet(port_, "/health")); break;
    }
  }

  void runLoad(Tally& tally) {
    const auto end = std::chrono::steady_clock::now() + loadDuration();
    std::vector<std::thread> clients;
    for (int c = 0; c < kConnections; ++c) {
      clients.emplace_back([&, c] {
        // 7 shares no factor with 10, so each client meets every kind of request within ten steps;
        // client 0 goes through 0, 7, 14, 21, 28, that is kinds 0, 7, 4, 1, 8 and so on.
        for (std::size_t n = static_cast<std::size_t>(c); std::chrono::steady_clock::now() < end;
             n += 7) {
          // Once the process has died, the clients stop here instead of piling up failed requests
          // until the end of the run.
          if (!alive(process_->pid())) return;
          request(n, tally);
        }
      });
    }
    for (auto& t : clients) t.join();
  }

  // Ends the dummies still running, then the process.
  void finish() {
    if (!process_) return;
    // The dummies are stopped through the server, so this has to come before it is terminated; a
    // dead server is not asked.
    if (alive(process_->pid())) (void)post("/api/stop-all", "{}");
    (void)process_->terminate(1);
    (void)process_->wait();
    process_.reset();
  }

  void report(const char* run, Tally& tally) {
    std::cout << "[memory] " << run << ": " << tally.figures()
              << "; address space peak: " << addressSpacePeak(process_->pid()) << "\n";
    std::lock_guard lock(tally.mu);
    for (const auto& [kind, n] : tally.otherByKind) {
      std::cout << "[memory]   " << kind << ": " << n << "\n";
    }
    RecordProperty(run, tally.figures());
  }

  test::Install install_{KORVANE_BINARY};
  std::optional<platform::Process> process_;
  std::uint16_t port_ = 0;
  std::string token_;
};

TEST_F(MemoryLimit, UnderA512MiBAddressSpaceTheProcessLivesAndEveryReplyIs200Or503) {
  ASSERT_NO_FATAL_FAILURE(start(std::string(kAddressSpaceLimit)));
  Tally tally;
  runLoad(tally);
  report("limited", tally);
  ASSERT_TRUE(alive(process_->pid())) << tally.figures() << "\n" << install_.log();
  EXPECT_GT(tally.ok, 0);
  EXPECT_EQ(tally.other, 0) << tally.figures();
  EXPECT_EQ(test::httpGet(port_, "/health").body, install_.healthReply());
}

TEST_F(MemoryLimit, WithoutALimitNoReplyIsBusy) {
  ASSERT_NO_FATAL_FAILURE(start(std::nullopt));
  Tally tally;
  runLoad(tally);
  report("unlimited", tally);
  ASSERT_TRUE(alive(process_->pid())) << tally.figures() << "\n" << install_.log();
  EXPECT_GT(tally.ok, 0);
  EXPECT_EQ(tally.busy, 0) << tally.figures();
  EXPECT_EQ(tally.other, 0) << tally.figures();
}

}  // namespace
}  // namespace korvane
