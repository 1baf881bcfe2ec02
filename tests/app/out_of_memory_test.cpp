// Running out of memory while a reply is built, written or destroyed costs the
// request, never the process. Allocations on the test's own thread are counted
// here, and made to fail on demand.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <new>
#include <string>

#include "app/request_guard.h"
#include "core/context.h"
#include "core/json_io.h"
#include "support/temp_folder.h"

namespace {

// Allocations made on this thread; once `failFrom` is reached every further one fails.
thread_local long allocations = 0;
thread_local long failFrom = -1;

void* allocate(std::size_t size) {
  if (failFrom >= 0 && allocations >= failFrom) throw std::bad_alloc();
  ++allocations;
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) {
  return allocate(size);
}
void* operator new[](std::size_t size) {
  return allocate(size);
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete[](void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  std::free(p);
}

namespace korvane::app {
namespace {

using core::Json;

// Every allocation on this thread fails from the `n`-th one after this point.
class FailingAllocations {
 public:
  explicit FailingAllocations(long n) { failFrom = allocations + n; }
  ~FailingAllocations() { failFrom = -1; }
};

// A state like the one 2,000 dummies make, and a deeper value.
Json bigState() {
  Json games = Json::array();
  for (int i = 0; i < 2000; ++i) {
    games.push_back(Json{{"path", "3000000000000000000/bin/Jeu " + std::to_string(i) + ".exe"},
                         {"name", "Jeu " + std::to_string(i)},
                         {"detail", "bin / Jeu.exe"},
                         {"running", false},
                         {"sessionSeconds", 0},
                         {"totalSeconds", i},
                         {"lastSeconds", 0},
                         {"sessions", 1}});
  }
  return Json{{"dir", "/home/x"},
              {"games", std::move(games)},
              {"playtimeById", Json{{"3000000000000000000", 12}}},
              {"profiles", Json::array({Json{{"name", "A"}, {"paths", {"x", "y"}}}})}};
}

Json nested(int depth) {
  Json value = Json::array({1, "deux"});
  for (int i = 0; i < depth; ++i) value = Json{{"level", std::move(value)}, {"list", {i, i}}};
  return value;
}

TEST(OutOfMemory, AReleasedTreeIsDestroyedWithoutAllocating) {
  struct Case {
    const char* name;
    Json value;
  };
  const Case cases[] = {
      {"state of 2,000 games", bigState()},
      {"nested objects", nested(core::kMaxReleaseDepth - 2)},
      {"scalar", Json("texte")},
  };
  for (const auto& c : cases) {
    // What the release saves: the library's own destructor allocates.
    Json plain = c.value;
    long before = allocations;
    { Json gone = std::move(plain); }
    if (!c.value.is_primitive()) {
      EXPECT_GT(allocations, before) << c.name;
    }

    Json released = c.value;
    before = allocations;
    {
      FailingAllocations none(0);
      Json gone = std::move(released);
      core::releaseJson(gone);
    }
    EXPECT_EQ(allocations, before) << c.name;
  }
}

TEST(OutOfMemory, ATreeDeeperThanTheReleaseIsStillDestroyedWhole) {
  Json deep = nested(core::kMaxReleaseDepth + 20);
  core::releaseJson(deep);
  EXPECT_TRUE(deep.empty());
}

TEST(OutOfMemory, AProtectedReplyThatCannotBeWrittenThrowsAndLeavesNothingBehind) {
  ServerIdentity identity;
  identity.token = std::string(48, 'c');
  identity.address = "127.0.0.1:1";
  const Json state = bigState();
  long failAfter = 0;
  Route route = protect(
      "/api/x",
      [&](const core::Payload&) {
        core::ApiResult result = core::success();
        result.state = state;
        // From here on, building, writing and destroying the reply run short.
        failFrom = allocations + failAfter;
        return result;
      },
      identity);
  Request request;
  request.method = "POST";
  request.body = "{}";
  // Every point where the reply can fail, up to the first run that goes through.
  int failures = 0;
  for (;; ++failAfter) {
    ASSERT_LT(failAfter, 10000);
    bool failed = false;
    try {
      Response reply = route.handle(request);
      failFrom = -1;
      EXPECT_EQ(reply.status, 200);
      EXPECT_EQ(reply.body.rfind("{\"ok\":true,\"state\":{\"dir\":\"/home/x\",\"games\":[", 0), 0u);
    } catch (const std::bad_alloc&) {
      failed = true;
    }
    failFrom = -1;
    if (!failed) break;
    ++failures;
  }
  EXPECT_GT(failures, 3);
}

// The dummy waiters and the playtime saver save from threads of their own, where
// an exception would end the process: a save that runs short is an error value.
TEST(OutOfMemory, ASaveThatRunsShortIsAFailedSaveAndLeavesTheFileWhole) {
  test::TempFolder folder;
  core::Context ctx;
  ctx.programFolder = folder.path();
  // Every kind of member, each a tree of its own; small, as the sweep below runs
  // the whole save once per allocation.
  ctx.config.profiles = std::vector<core::Profile>{{"Soirée", std::vector<std::string>{"a", "b"}}};
  ctx.config.aliases.emplace();
  for (int i = 0; i < 20; ++i)
    (*ctx.config.aliases)["3000000000000000000/Jeu " + std::to_string(i) + ".exe"] = "Jeu";
  ctx.config.playtime.emplace();
  (*ctx.config.playtime)["3000000000000000000/Jeu 1.exe"] = core::PlaytimeStats{75, 75, 1};
  ctx.config.language = "en";
  ASSERT_TRUE(core::saveConfigLocked(ctx));
  const std::string saved = core::encodeConfig(ctx.config);
  (*ctx.config.aliases)["3000000000000000000/Nouveau.exe"] = "Nouveau";

  int failures = 0;
  for (long failAfter = 0;; ++failAfter) {
    ASSERT_LT(failAfter, 100000);
    Status result;
    {
      FailingAllocations running(failAfter);
      result = core::saveConfigLocked(ctx);
    }
    if (result) break;
    ++failures;
    std::ifstream file(folder.path() / "listes-jeux.json", std::ios::binary);
    const std::string onDisk{std::istreambuf_iterator<char>(file), {}};
    ASSERT_EQ(onDisk, saved) << "after " << failAfter << " allocations";
  }
  EXPECT_GT(failures, 3);
}

}  // namespace
}  // namespace korvane::app
