// The bounds of the real server: head size, connections, and the headers every
// reply carries.
#include <gtest/gtest.h>

#include <boost/asio.hpp>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/http.h"
#include "support/korvane_install.h"

namespace korvane {
namespace {

namespace fs = std::filesystem;
using test::Install;
using test::RawConnection;

// Each test gets a server of its own on a port known only after the start, hence the Host value
// built at run time. The io_context is a member so that it outlives the raw connections the tests
// open on it.
class ServerLimits : public ::testing::Test {
 protected:
  void SetUp() override {
    install_.start();
    auto port = install_.servingPort();
    ASSERT_TRUE(port) << install_.log();
    port_ = *port;
    host_ = "127.0.0.1:" + std::to_string(port_);
  }

  // A GET of /health whose head, blank line included, is exactly `size` bytes.
  std::string headOfSize(std::size_t size) const {
    // `size` must be at least the length of the fixed parts, or the unsigned subtraction wraps.
    // With a five-digit port they take 71 + 4 bytes, so a 65536-byte head gets 65461 bytes of
    // padding.
    const std::string start =
        "GET /health HTTP/1.1\r\nHost: " + host_ + "\r\nConnection: close\r\nX-Pad: ";
    const std::string end = "\r\n\r\n";
    return start + std::string(size - start.size() - end.size(), 'p') + end;
  }

  Install install_{KORVANE_BINARY};
  std::uint16_t port_ = 0;
  std::string host_;
  boost::asio::io_context ioc_;
};

TEST_F(ServerLimits, HeadUpTo64KiBIsAnsweredALargerOneGets431) {
  struct Case {
    std::size_t size;
    const char* statusLine;
    const char* body;
  };
  const std::string health = "\r\n\r\n" + install_.healthReply();
  const Case cases[] = {
      {64 * 1024, "HTTP/1.1 200 OK\r\n", health.c_str()},
      {64 * 1024 + 1, "HTTP/1.1 431 Request Header Fields Too Large\r\n",
       "\r\n\r\nRequest Header Fields Too Large\n"},
      {1024 * 1024, "HTTP/1.1 431 Request Header Fields Too Large\r\n",
       "\r\n\r\nRequest Header Fields Too Large\n"},
  };
  for (const auto& c : cases) {
    RawConnection connection(ioc_, port_);
    ASSERT_TRUE(connection.connected());
    // The server may stop reading a head past its limit, so the send may fail.
    (void)connection.send(headOfSize(c.size));
    auto ending = connection.readToEnd();
    EXPECT_TRUE(ending.closedByServer) << c.size;
    const std::string& reply = ending.received;
    EXPECT_EQ(reply.rfind(c.statusLine, 0), 0u) << c.size << ": " << reply;
    EXPECT_NE(reply.find("\r\nX-Content-Type-Options: nosniff\r\n"), std::string::npos) << reply;
    EXPECT_TRUE(reply.ends_with(c.body)) << c.size << ": " << reply;
  }
  EXPECT_EQ(test::httpGet(port_, "/health").body, install_.healthReply());
}

TEST_F(ServerLimits, PageForbidsFramingAndEveryReplySaysNosniff) {
  auto page = test::httpGet(port_, "/");
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.header("Content-Security-Policy").find("frame-ancestors 'none'"),
            std::string::npos)
      << page.header("Content-Security-Policy");
  EXPECT_EQ(page.header("X-Frame-Options"), "DENY");

  auto get = [](const char* target) {
    test::HttpCall call;
    call.target = target;
    return call;
  };
  test::HttpCall postHealth = get("/health");
  postHealth.method = "POST";
  // The body is valid JSON and the method is right, but the call sets no token, so 403 is expected
  // rather than 400 or 405.
  test::HttpCall noToken = get("/api/games/add");
  noToken.method = "POST";
  noToken.body = "{}";
  test::HttpCall otherHost = get("/health");
  // The port is right and only the name is foreign: the server must compare the whole Host value.
  otherHost.headers = {{"Host", "rebound.example:" + std::to_string(port_)}};
  test::HttpCall twoHosts = get("/health");
  // Both values are correct and equal; the repetition alone must give 400.
  twoHosts.headers = {{"Host", host_}, {"Host", host_}};
  struct Case {
    test::HttpCall call;
    int status;
  };
  const Case cases[] = {
      {get("/"), 200},
      {get("/health"), 200},
      {get("/assets/brand.png"), 200},
      {get("/assets/brand.svg"), 200},
      {get("/nothing"), 404},
      {postHealth, 405},
      {get("/api/games/add"), 405},
      {noToken, 403},
      {otherHost, 403},
      {twoHosts, 400},
  };
  for (const auto& c : cases) {
    auto reply = test::httpCall(port_, c.call);
    EXPECT_EQ(reply.status, c.status) << c.call.method << " " << c.call.target;
    EXPECT_EQ(reply.header("X-Content-Type-Options"), "nosniff")
        << c.call.method << " " << c.call.target;
  }
}

// Open descriptors of the server process.
std::size_t openDescriptors(long pid) {
  // Counts every descriptor, not just client sockets, so a total below some number also proves
  // fewer connections than that. directory_iterator throws if the process is gone, which fails the
  // test.
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry :
       fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
    ++n;
  }
  return n;
}

TEST_F(ServerLimits, HealthAnswersWhile300SlowClientsAreConnected) {
  constexpr std::size_t kSlowClients = 300;
  std::vector<std::unique_ptr<RawConnection>> slow;
  for (std::size_t i = 0; i < kSlowClients; ++i) {
    auto c = std::make_unique<RawConnection>(ioc_, port_);
    ASSERT_TRUE(c->connected()) << i;
    // A head that never ends: each of these would hold its connection for 5 s.
    (void)c->send("POST /api/games/add HTTP/1.1\r\nHost: " + host_ + "\r\n");
    slow.push_back(std::move(c));
  }
  auto health = test::httpGet(port_, "/health");
  EXPECT_EQ(health.status, 200);
  EXPECT_EQ(health.body, install_.healthReply());
  // Every slow client was taken before the health request, and the server
  // holds no more of them than its cap.
  EXPECT_LT(openDescriptors(install_.process().pid()), kSlowClients);
}

}  // namespace
}  // namespace korvane
