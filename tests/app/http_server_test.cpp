#include "app/http_server.h"

#include <gtest/gtest.h>

#include <boost/asio.hpp>

#include <condition_variable>
#include <future>
#include <thread>

#include "support/http.h"

namespace korvane::app {
namespace {

using test::HttpCall;
using test::httpCall;

// A server on a free loopback port with a few routes of its own.
class ServerFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    identity_.token = std::string(48, 'c');
    Route slow;
    slow.path = "/slow";
    slow.blocking = true;
    slow.handle = [this](const Request&) {
      std::unique_lock lock(mu_);
      ++slowStarted_;
      cv_.notify_all();
      cv_.wait(lock, [this] { return releaseSlow_; });
      Response r;
      r.body = "slow";
      return r;
    };
    router_.add(slow);
    Route fast;
    fast.path = "/fast";
    fast.handle = [](const Request&) {
      Response r;
      r.body = "fast";
      return r;
    };
    router_.add(fast);
    Route boom;
    boom.path = "/boom";
    boom.blocking = true;
    boom.handle = [](const Request&) -> Response { throw std::runtime_error("kaput"); };
    router_.add(boom);
    router_.add(protect(
        "/api/echo", [](const core::Payload& p) { return core::success(p.query); }, identity_));
    Route root;
    root.path = "/";
    root.handle = [](const Request& r) {
      if (r.path != "/") return plainTextError(404, "404 page not found");
      Response res;
      res.body = "page";
      return res;
    };
    router_.add(root);

    server_ = std::make_unique<HttpServer>(router_, identity_, [this](const std::string& line) {
      std::lock_guard lock(mu_);
      logged_.push_back(line);
    });
    ASSERT_TRUE(server_->listen("127.0.0.1:0"));
    identity_.address = server_->localAddress();
    identity_.port = port_ = server_->localPort();
    serving_ = std::async(std::launch::async, [this] { return server_->serve(); });
  }

  void TearDown() override {
    release();
    (void)server_->close();
    if (serving_.valid()) {
      EXPECT_TRUE(serving_.get());
    }
  }

  void release() {
    std::lock_guard lock(mu_);
    releaseSlow_ = true;
    cv_.notify_all();
  }

  void waitForSlowStart(int count) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return slowStarted_ >= count; });
  }

  HttpCall post(std::string body) {
    HttpCall call;
    call.method = "POST";
    call.target = "/api/echo";
    call.headers = {{"X-Lanceur-Token", identity_.token},
                    {"Origin", "http://" + identity_.address}};
    call.body = std::move(body);
    return call;
  }

  // A plain connection to the server, for tests that speak below HTTP.
  boost::asio::ip::tcp::socket connectRaw() {
    boost::asio::ip::tcp::socket socket(ioc_);
    socket.connect({boost::asio::ip::make_address("127.0.0.1"), port_});
    return socket;
  }

  // Blocks until the server ends the connection; true when it closed it cleanly.
  static bool closedByServer(boost::asio::ip::tcp::socket& socket) {
    char byte;
    boost::system::error_code ec;
    socket.read_some(boost::asio::buffer(&byte, 1), ec);
    return ec == boost::asio::error::eof;
  }

  boost::asio::io_context ioc_;
  ServerIdentity identity_;
  Router router_;
  std::unique_ptr<HttpServer> server_;
  std::future<Status> serving_;
  std::uint16_t port_ = 0;
  std::mutex mu_;
  std::condition_variable cv_;
  int slowStarted_ = 0;
  bool releaseSlow_ = false;
  std::vector<std::string> logged_;
};

TEST_F(ServerFixture, BlockedRequestsDoNotHoldUpOthers) {
  auto slow1 = std::async(std::launch::async, [&] { return test::httpGet(port_, "/slow"); });
  auto slow2 = std::async(std::launch::async, [&] { return test::httpGet(port_, "/slow"); });
  waitForSlowStart(2);  // both run at once on threads of their own
  auto fast = test::httpGet(port_, "/fast");
  EXPECT_EQ(fast.status, 200);
  EXPECT_EQ(fast.body, "fast");
  release();
  EXPECT_EQ(slow1.get().body, "slow");
  EXPECT_EQ(slow2.get().body, "slow");
}

TEST_F(ServerFixture, RoutingAndHostCheck) {
  EXPECT_EQ(test::httpGet(port_, "/?window=abc").body, "page");
  auto missing = test::httpGet(port_, "/index.html");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, "404 page not found\n");
  EXPECT_EQ(test::httpGet(port_, "/fast/").status, 404);

  HttpCall rebound;
  rebound.target = "/fast";
  rebound.headers = {{"Host", "attacker.example:" + std::to_string(port_)}};
  auto refused = httpCall(port_, rebound);
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(refused.body, "Unauthorized\n");

  rebound.headers = {{"Host", "localhost:" + std::to_string(port_)}};
  EXPECT_EQ(httpCall(port_, rebound).status, 200);
  rebound.headers.clear();
  rebound.sendHost = false;
  EXPECT_EQ(httpCall(port_, rebound).status, 403);
}

TEST_F(ServerFixture, ProtectedRouteThroughTheWire) {
  auto ok = httpCall(port_, post(R"({"query":"salut"})"));
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, "{\"ok\":true,\"message\":\"salut\"}\n");
  EXPECT_EQ(ok.header("Cache-Control"), "no-store");

  auto empty = httpCall(port_, post(""));
  EXPECT_EQ(empty.status, 200);
  EXPECT_EQ(empty.body, "{\"ok\":false,\"message\":\"Requête invalide.\"}\n");

  auto huge = httpCall(port_, post("{\"query\":\"" + std::string(1 << 20, 'x') + "\"}"));
  EXPECT_EQ(huge.status, 200);
  EXPECT_EQ(huge.body, "{\"ok\":false,\"message\":\"Requête invalide.\"}\n");

  HttpCall noOrigin = post("{}");
  noOrigin.headers.pop_back();
  auto refused = httpCall(port_, noOrigin);
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(refused.body, "Unauthorized\n");

  HttpCall get = post("");
  get.method = "GET";
  EXPECT_EQ(httpCall(port_, get).status, 405);
}

TEST_F(ServerFixture, FailureInAHandlerDropsOnlyThatRequest) {
  EXPECT_EQ(test::httpGet(port_, "/boom").status, 0);
  EXPECT_EQ(test::httpGet(port_, "/fast").status, 200);
  std::lock_guard lock(mu_);
  ASSERT_EQ(logged_.size(), 1u);
  EXPECT_NE(logged_[0].find("kaput"), std::string::npos);
}

TEST_F(ServerFixture, CloseDropsOpenConnectionsAndInFlightRequests) {
  // An idle connection that has not sent a byte, and a request in progress.
  auto idle = connectRaw();
  auto inFlight = std::async(std::launch::async, [&] { return test::httpGet(port_, "/slow"); });
  waitForSlowStart(1);

  ASSERT_TRUE(server_->close());
  ASSERT_TRUE(serving_.get());  // serve() returned on its own
  EXPECT_EQ(inFlight.get().status, 0);
  EXPECT_TRUE(closedByServer(idle));
}

TEST_F(ServerFixture, SilentConnectionIsClosedAfterTheHeaderLimit) {
  auto socket = connectRaw();
  boost::asio::write(socket, boost::asio::buffer(std::string("GET /fast HTTP/1.1\r\n")));
  // Blocks until the server gives up on the unfinished head.
  EXPECT_TRUE(closedByServer(socket));
}

TEST(HttpServerListen, FallsBackWhenThePortIsTaken) {
  boost::asio::io_context ioc;
  boost::asio::ip::tcp::acceptor holder(ioc, {boost::asio::ip::make_address("127.0.0.1"), 0});
  const std::string taken = "127.0.0.1:" + std::to_string(holder.local_endpoint().port());

  Router router;
  ServerIdentity identity;
  std::vector<std::string> logged;
  HttpServer server(router, identity, [&](const std::string& l) { logged.push_back(l); });
  ASSERT_TRUE(server.listenLocalWithFallback(taken));
  EXPECT_NE(server.localPort(), holder.local_endpoint().port());
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].rfind("Port habituel indisponible (listen tcp " + taken, 0), 0u) << logged[0];
  EXPECT_NE(logged[0].find("); tentative sur un autre port local"), std::string::npos);
}

}  // namespace
}  // namespace korvane::app
