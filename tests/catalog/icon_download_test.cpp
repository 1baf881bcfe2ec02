/*
 * Runs an IconDownloader against a loopback server, then looks at both ends: what landed in the
 * cache and which requests the server saw. Each test scripts the answers, asks for icons by id and
 * hash, and waits until nothing it asked for is pending, because downloads end in the background.
 * The queue tests use one worker and a silent server, which holds that worker until its timeout,
 * so the fate of the waiting asks can be seen.
 */
#include "catalog/icon_download.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "catalog/icon_check.h"
#include "catalog/icon_images.h"
#include "support/eventually.h"
#include "support/loopback_server.h"
#include "support/temp_folder.h"

namespace korvane::catalog {
namespace {

using korvane::test::Answer;
using korvane::test::eventually;
using korvane::test::LoopbackServer;
using korvane::test::reply;
using korvane::test::SeenRequest;
using korvane::test::silence;
using test::pngImage;

using namespace std::chrono_literals;

// Gives 19 digits, within the 10 to 25 that isIconId takes, and a different id for each n.
std::string idOf(int n) {
  return std::to_string(2000000000000000000LL + n);
}

const std::string kHash = "0123456789abcdef0123456789abcdef";

// The exact target the server should see; its first part must match the baseUrl set in seams().
std::string pathOf(const std::string& id) {
  return "/app-icons/" + id + "/" + kHash + ".png?size=64";
}

Answer png(std::string_view body) {
  Answer a = reply(200, body);
  // 16 is the length of the label being replaced. If reply() stopped writing it, find() would give
  // npos and replace() would throw.
  a.bytes.replace(a.bytes.find("application/json"), 16, "image/png");
  return a;
}

std::vector<std::string> targets(const LoopbackServer& server) {
  std::vector<std::string> out;
  for (const SeenRequest& r : server.requests()) out.push_back(r.target);
  return out;
}

class IconDownloadTest : public ::testing::Test {
 protected:
  IconDownloader::Seams seams(const LoopbackServer& server) const {
    return {.baseUrl = server.url("/app-icons/"), .timeout = 1500ms};
  }
  // Every download asked for has ended, one way or the other.
  static bool settled(const IconDownloader& downloads, const std::vector<std::string>& ids) {
    return eventually([&] {
      for (const auto& id : ids) {
        if (downloads.pending(id, kHash)) return false;
      }
      return true;
    });
  }

  // Declared before cache_, whose initializer reads the path; destruction runs the other way, so
  // the folder outlives the cache.
  korvane::test::TempFolder program_;
  IconCache cache_{{.programFolder = program_.path()}};
};

TEST_F(IconDownloadTest, OnlyAGoodImageInAPlainReplyIsKept) {
  const std::string good = pngImage(64, 64, 3000);
  const struct Case {
    const char* what;
    Answer answer;
    bool kept;
  } cases[] = {
      {"200 with a good image", png(good), true},
      {"404", reply(404, "not here"), false},
      {"a redirect to a good image",
       {"HTTP/1.1 302 Found\r\nLocation: " + pathOf(idOf(0)) +
            "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n",
        false},
       false},
      {"a slow server", silence(), false},
      {"a body past the cap", png(pngImage(64, 64, kMaxIconBytes + 1)), false},
      {"a connection closed early",
       {"HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: 3000\r\n\r\n" +
            good.substr(0, 100),
        false},
       false},
      {"200 with an image 257 wide", png(pngImage(257, 64)), false},
      {"200 with a page", reply(200, "<html></html>"), false},
  };
  const std::size_t count = std::size(cases);
  // Case i is served under idOf(i), so ids[i], cases[i] and the request target line up by index.
  LoopbackServer server([&](const SeenRequest& r) {
    for (std::size_t i = 0; i < count; ++i) {
      if (r.target == pathOf(idOf(static_cast<int>(i)))) return cases[i].answer;
    }
    return reply(404, "");
  });
  IconDownloader downloads(cache_, seams(server));
  std::vector<std::string> ids;
  for (std::size_t i = 0; i < count; ++i) {
    ids.push_back(idOf(static_cast<int>(i)));
    downloads.request(ids.back(), kHash);
  }
  ASSERT_TRUE(settled(downloads, ids));
  for (std::size_t i = 0; i < count; ++i) {
    EXPECT_EQ(cache_.read(ids[i], kHash).has_value(), cases[i].kept) << cases[i].what;
  }
  EXPECT_EQ(cache_.read(ids[0], kHash), good);
  // The redirect was never followed: its target was asked for once, by its own ask.
  std::vector<std::string> seen = targets(server);
  EXPECT_EQ(std::count(seen.begin(), seen.end(), pathOf(idOf(0))), 1);
  // One request for each case: a failed download is not tried again.
  EXPECT_EQ(seen.size(), count);
  for (const SeenRequest& r : server.requests()) {
    EXPECT_EQ(r.values("User-Agent"), std::vector<std::string>{"Korvane/2.0"});
  }
}

TEST_F(IconDownloadTest, ARefusedIconIsNotAskedForAgainForAWhile) {
  LoopbackServer server([](const SeenRequest&) { return reply(404, ""); });
  IconDownloader downloads(cache_, seams(server));
  downloads.request(idOf(1), kHash);
  // Without this wait the second ask could find the first still pending, and the test would show
  // nothing about refusals.
  ASSERT_TRUE(settled(downloads, {idOf(1)}));
  downloads.request(idOf(1), kHash);
  EXPECT_FALSE(downloads.pending(idOf(1), kHash));
  EXPECT_EQ(targets(server), std::vector<std::string>{pathOf(idOf(1))});
}

TEST_F(IconDownloadTest, TheNewestAskGoesFirstAndTheOldestIsDroppedPastTheBound) {
  LoopbackServer server([](const SeenRequest&) { return silence(); });
  auto s = seams(server);
  s.maxWorkers = 1;
  s.maxQueued = 2;
  s.timeout = 500ms;
  IconDownloader downloads(cache_, s);
  downloads.request(idOf(0), kHash);
  // Icon 0 must hold the one worker before the others are queued, or the order below would depend
  // on timing.
  ASSERT_TRUE(eventually([&] { return server.requests().size() == 1; }));
  // Under way already: asked again, it is not fetched a second time.
  downloads.request(idOf(0), kHash);
  for (int i = 1; i <= 3; ++i) downloads.request(idOf(i), kHash);
  // Asked again, 2 comes before 3.
  downloads.request(idOf(2), kHash);
  // With room for two, asking for 1, 2 and 3 leaves 2 and 3 waiting; asking for 2 again makes it
  // the newest. The server then sees 0, 2, 3, and 1 counts as settled because it was dropped.
  ASSERT_TRUE(settled(downloads, {idOf(0), idOf(1), idOf(2), idOf(3)}));
  EXPECT_EQ(targets(server),
            (std::vector<std::string>{pathOf(idOf(0)), pathOf(idOf(2)), pathOf(idOf(3))}));
}

TEST_F(IconDownloadTest, StopDropsTheWaitingAsks) {
  LoopbackServer server([](const SeenRequest&) { return silence(); });
  auto s = seams(server);
  s.maxWorkers = 1;
  s.timeout = 500ms;
  IconDownloader downloads(cache_, s);
  downloads.request(idOf(0), kHash);
  ASSERT_TRUE(eventually([&] { return server.requests().size() == 1; }));
  downloads.request(idOf(1), kHash);
  // Icon 1 is still waiting behind icon 0 and must be discarded; an ask made after join() must
  // leave nothing pending and reach no server.
  downloads.stop();
  downloads.join();
  downloads.request(idOf(2), kHash);
  EXPECT_FALSE(downloads.pending(idOf(1), kHash));
  EXPECT_FALSE(downloads.pending(idOf(2), kHash));
  EXPECT_EQ(targets(server), std::vector<std::string>{pathOf(idOf(0))});
}

}  // namespace
}  // namespace korvane::catalog
