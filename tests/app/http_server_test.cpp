#include "app/http_server.h"

#include <gtest/gtest.h>

#include <boost/asio.hpp>

#include <condition_variable>
#include <future>
#include <optional>
#include <thread>

#include "support/http.h"

namespace korvane::app {
namespace {

using test::HttpCall;
using test::httpCall;
using test::RawConnection;
using namespace std::chrono_literals;

// Bytes in a pattern that shows a lost, repeated or reordered piece.
std::string sizedBody(std::size_t size) {
  std::string body(size, '\0');
  // The letters repeat every 26 bytes, and i / 4093 moves the pattern on by one letter every 4093
  // bytes. At i = 4093 the sum is 28651 + 1, which gives 'a' where the plain pattern would give
  // 'z', so a piece lost at a multiple of 26 bytes can still show.
  for (std::size_t i = 0; i < size; ++i) body[i] = static_cast<char>('a' + (i * 7 + i / 4093) % 26);
  return body;
}

// Far more than the loopback socket buffers hold, so the reply is written in
// many steps while the client reads.
constexpr std::size_t kLargeReply = 32 << 20;

// A server on a free loopback port with a few routes of its own.
class ServerFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    identity_.token = std::string(48, 'c');
    Route slow;
    slow.path = "/slow";
    slow.blocking = true;
    slow.handle = [this](const Request& request) {
      Response r;
      // "?size=N": a reply of N bytes in place of the word.
      const auto size = request.target.find("size=");
      r.body = size == std::string::npos ? "slow"
                                         : sizedBody(std::stoul(request.target.substr(size + 5)));
      std::unique_lock lock(mu_);
      ++slowStarted_;
      cv_.notify_all();
      cv_.wait(lock, [this] { return releaseSlow_; });
      ++slowFinished_;
      cv_.notify_all();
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
    // Holds the socket thread that reads it (no worker) until let go.
    Route stall;
    stall.path = "/stall";
    stall.handle = [this](const Request&) {
      std::unique_lock lock(mu_);
      ++stalled_;
      cv_.notify_all();
      cv_.wait(lock, [this] { return releaseStalls_; });
      Response r;
      r.body = "stalled";
      return r;
    };
    router_.add(stall);
    // Handlers that fail: blocking or not, with a standard exception, an
    // allocation failure or something else.
    struct Failing {
      const char* path;
      bool blocking;
      std::function<void()> fail;
    };
    const Failing failing[] = {
        {"/boom", true, [] { throw std::runtime_error("kaput"); }},
        {"/boom-memory", true, [] { throw std::bad_alloc(); }},
        {"/boom-fast", false, [] { throw std::bad_alloc(); }},
        {"/boom-other", true, [] { throw 42; }},
    };
    for (const auto& f : failing) {
      Route boom;
      boom.path = f.path;
      boom.blocking = f.blocking;
      boom.handle = [fail = f.fail](const Request&) -> Response {
        fail();
        return {};
      };
      router_.add(boom);
    }
    // Replies of the size the query asks for, from a worker or not.
    for (const auto& [path, blocking] : {std::pair{"/sized", true}, {"/sized-fast", false}}) {
      Route sized;
      sized.path = path;
      sized.blocking = blocking;
      sized.handle = [](const Request& r) {
        Response res;
        res.body = sizedBody(std::stoul(r.target.substr(r.target.find('=') + 1)));
        return res;
      };
      router_.add(sized);
    }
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

    server_ = std::make_unique<HttpServer>(
        router_, identity_,
        [this](const std::string& line) {
          std::lock_guard lock(mu_);
          logged_.push_back(line);
        },
        limits_);
    ASSERT_TRUE(server_->listen("127.0.0.1:0"));
    identity_.address = server_->localAddress();
    identity_.port = port_ = server_->localPort();
    serving_ = std::async(std::launch::async, [this] { return server_->serve(); });
  }

  // Handlers are released first so that none stays blocked on cv_; close() then lets serve()
  // return, and get() collects its status.
  void TearDown() override {
    release();
    (void)server_->close();
    // Not valid when SetUp() stopped early or when the test has already taken the result itself.
    if (serving_.valid()) {
      EXPECT_TRUE(serving_.get());
    }
  }

  void release() {
    std::lock_guard lock(mu_);
    releaseSlow_ = true;
    releaseStalls_ = true;
    cv_.notify_all();
  }

  void releaseSlow() {
    std::lock_guard lock(mu_);
    releaseSlow_ = true;
    cv_.notify_all();
  }

  // The assertion leaves only this helper on a timeout; the calling test is marked as failed but
  // runs on.
  void waitForSlowStart(int count) {
    std::unique_lock lock(mu_);
    ASSERT_TRUE(cv_.wait_for(lock, 10s, [&] { return slowStarted_ >= count; }))
        << slowStarted_ << " slow requests started, not " << count;
  }

  // Origin has to stay the last header, since a test removes it with pop_back().
  HttpCall post(std::string body) {
    HttpCall call;
    call.method = "POST";
    call.target = "/api/echo";
    call.headers = {{"X-Lanceur-Token", identity_.token},
                    {"Origin", "http://" + identity_.address}};
    call.body = std::move(body);
    return call;
  }

  // A fatal assertion can't be used in a function that returns a value, hence EXPECT_TRUE.
  std::unique_ptr<RawConnection> connectRaw() {
    auto c = std::make_unique<RawConnection>(ioc_, port_);
    EXPECT_TRUE(c->connected());
    return c;
  }

  // The head of a POST to the echo route that passes the guard.
  std::string echoHead(std::size_t contentLength) const {
    // The length is announced independently of what is sent, so a test can promise more body than
    // it delivers.
    return "POST /api/echo HTTP/1.1\r\nHost: " + identity_.address +
           "\r\nX-Lanceur-Token: " + identity_.token + "\r\nOrigin: http://" + identity_.address +
           "\r\nContent-Length: " + std::to_string(contentLength) + "\r\n\r\n";
  }

  ServerLimits limits_;
  boost::asio::io_context ioc_;
  ServerIdentity identity_;
  Router router_;
  std::unique_ptr<HttpServer> server_;
  std::future<Status> serving_;
  std::uint16_t port_ = 0;
  std::mutex mu_;
  std::condition_variable cv_;
  int slowStarted_ = 0;
  int slowFinished_ = 0;
  bool releaseSlow_ = false;
  int stalled_ = 0;
  bool releaseStalls_ = false;
  std::vector<std::string> logged_;
};

// With both slow requests held, /fast has to answer before release() is called; if it waited for
// them, the test could not get as far as releasing them.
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

// A worker writes the reply the socket takes at once itself: it reaches the
// client while every socket thread is held by a handler of its own.
TEST_F(ServerFixture, AWorkersReplyLeavesWhileTheSocketThreadsAreBusy) {
  auto slow = std::async(std::launch::async, [&] { return test::httpGet(port_, "/slow"); });
  waitForSlowStart(1);
  std::vector<std::future<test::HttpReply>> stalls;
  for (int i = 0; i < 2; ++i)
    stalls.push_back(
        std::async(std::launch::async, [&] { return test::httpGet(port_, "/stall"); }));
  {
    std::unique_lock lock(mu_);
    ASSERT_TRUE(cv_.wait_for(lock, 10s, [&] { return stalled_ == 2; }))
        << stalled_ << " socket threads held";
  }
  releaseSlow();
  ASSERT_EQ(slow.wait_for(10s), std::future_status::ready)
      << "the reply waited for a socket thread";
  EXPECT_EQ(slow.get().body, "slow");
  release();
  for (auto& s : stalls) EXPECT_EQ(s.get().body, "stalled");
}

TEST_F(ServerFixture, RepliesArriveWholeAndInOrderOnOneConnection) {
  struct Case {
    const char* path;
    const char* method;
    std::size_t size;
  };
  const Case cases[] = {
      {"/sized", "GET", 9000}, {"/sized", "GET", kLargeReply},      {"/sized", "HEAD", kLargeReply},
      {"/sized", "GET", 0},    {"/sized-fast", "GET", kLargeReply}, {"/sized-fast", "HEAD", 12},
      {"/sized", "GET", 1},
  };
  // Sent at once: each next request waits in the server while the one before is
  // answered.
  std::string requests;
  for (const auto& c : cases) {
    // Compares addresses, so c must remain a reference into cases. Only the last request asks for
    // the connection to close, which is what ends readToEnd().
    const bool last = &c == &cases[std::size(cases) - 1];
    requests += std::string(c.method) + " " + c.path + "?bytes=" + std::to_string(c.size) +
                " HTTP/1.1\r\nHost: " + identity_.address + "\r\n" +
                (last ? "Connection: close\r\n" : "") + "\r\n";
  }
  auto connection = connectRaw();
  ASSERT_TRUE(connection->send(requests));
  auto ending = connection->readToEnd();
  EXPECT_TRUE(ending.closedByServer);

  namespace http = boost::beast::http;
  // A view into ending.received; each parsed piece moves its start forward, so the next parser
  // begins where the reply before ended.
  boost::asio::const_buffer rest = boost::asio::buffer(ending.received);
  for (const auto& c : cases) {
    const std::string name = std::string(c.method) + " " + c.path + " " + std::to_string(c.size);
    http::response_parser<http::string_body> parser;
    // Beast stops a response body at 8 MiB by default, less than the 32 MiB replies here.
    parser.body_limit(kLargeReply);
    // A HEAD reply announces a length but carries no body. Without the skip, the parser would
    // swallow the following replies as its body.
    parser.skip(std::string(c.method) == "HEAD");
    // One put() may stop after the header, so the loop continues until the message is complete, an
    // error occurs or the bytes run out.
    boost::beast::error_code ec;
    while (!ec && !parser.is_done() && rest.size() > 0) rest += parser.put(rest, ec);
    ASSERT_TRUE(parser.is_done()) << name << ": " << ec.message();
    const auto& reply = parser.get();
    EXPECT_EQ(reply.result_int(), 200u) << name;
    // Holds for HEAD too: the length is the one a GET would have, though no body follows.
    EXPECT_EQ(reply[http::field::content_length], std::to_string(c.size)) << name;
    const std::string expected = std::string(c.method) == "HEAD" ? "" : sizedBody(c.size);
    // Compared inside EXPECT_TRUE so that a failure prints the size and not 32 MiB of text.
    EXPECT_TRUE(reply.body() == expected) << name << ": " << reply.body().size() << " bytes";
  }
  // Bytes left over would mean that the server sent more than the seven replies, for example a
  // body after a HEAD.
  EXPECT_EQ(rest.size(), 0u);
}

TEST_F(ServerFixture, RoutingAndHostCheck) {
  EXPECT_EQ(test::httpGet(port_, "/?window=abc").body, "page");
  auto missing = test::httpGet(port_, "/index.html");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, "404 page not found\n");
  // Paths match exactly; a trailing slash makes another path.
  EXPECT_EQ(test::httpGet(port_, "/fast/").status, 404);

  HttpCall rebound;
  rebound.target = "/fast";
  // The port is right and only the name differs, so the refusal comes from the name.
  rebound.headers = {{"Host", "attacker.example:" + std::to_string(port_)}};
  auto refused = httpCall(port_, rebound);
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(refused.body, "Unauthorized\n");

  rebound.headers = {{"Host", "localhost:" + std::to_string(port_)}};
  EXPECT_EQ(httpCall(port_, rebound).status, 200);
  // The localhost entry has to go as well, or a Host header would still be sent.
  rebound.headers.clear();
  rebound.sendHost = false;
  EXPECT_EQ(httpCall(port_, rebound).status, 403);

  // Both values are acceptable on their own; it is the repetition that gives 400 instead of 403.
  const std::string host = "127.0.0.1:" + std::to_string(port_);
  rebound.headers = {{"Host", host}, {"Host", host}};
  auto ambiguous = httpCall(port_, rebound);
  EXPECT_EQ(ambiguous.status, 400);
  EXPECT_EQ(ambiguous.body, "Bad Request\n");
  EXPECT_EQ(ambiguous.header("X-Content-Type-Options"), "nosniff");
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
  EXPECT_EQ(huge.status, 413);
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

TEST_F(ServerFixture, BodyLimitHoldsOverTheWire) {
  const std::string invalid = "{\"ok\":false,\"message\":\"Requête invalide.\"}\n";
  // A JSON body of exactly `size` bytes whose query fills it.
  const std::string open = "{\"query\":\"", close = "\"}";
  auto queryOf = [&](std::size_t size) {
    return std::string(size - open.size() - close.size(), 'x');
  };
  struct Case {
    const char* name;
    std::size_t size;
    bool chunked;
    bool accepted;
  };
  const Case cases[] = {
      {"declared, exactly 1 MiB", 1 << 20, false, true},
      {"declared, 1 MiB and a byte", (1 << 20) + 1, false, false},
      {"chunked, exactly 1 MiB", 1 << 20, true, true},
      {"chunked, 1 MiB and a byte", (1 << 20) + 1, true, false},
      {"chunked, 3 MiB", 3 << 20, true, false},
      {"declared, 50 MB", 50'000'000, false, false},
  };
  for (const auto& c : cases) {
    HttpCall call = post(open + queryOf(c.size) + close);
    call.chunked = c.chunked;
    auto reply = httpCall(port_, call);
    if (c.accepted) {
      EXPECT_EQ(reply.status, 200) << c.name;
      EXPECT_TRUE(reply.body == "{\"ok\":true,\"message\":\"" + queryOf(c.size) + "\"}\n")
          << c.name;
    } else {
      // The rest of the body is not read: the connection ends with the reply.
      EXPECT_EQ(reply.status, 413) << c.name;
      EXPECT_EQ(reply.body, invalid) << c.name;
      EXPECT_EQ(reply.header("Connection"), "close") << c.name;
    }
  }
}

TEST_F(ServerFixture, EveryReplySaysNosniff) {
  HttpCall boom;
  boom.target = "/fast";
  boom.headers = {{"Host", "elsewhere.example"}};
  for (const auto& reply : {test::httpGet(port_, "/fast"), test::httpGet(port_, "/nothing"),
                            httpCall(port_, post("{}")), httpCall(port_, boom)}) {
    // Status 0 stands for no reply at all, which keeps a lost connection apart from a missing
    // header. The four calls cover a normal reply, a 404, a protected route and a refused Host.
    EXPECT_NE(reply.status, 0);
    EXPECT_EQ(reply.header("X-Content-Type-Options"), "nosniff") << reply.status;
  }
}

TEST_F(ServerFixture, FailureInAHandlerCostsThatRequestTheBusyReplyAndNothingElse) {
  struct Case {
    const char* path;
    const char* logged;
  };
  // Only a standard exception has a message to log; the thrown 42 leaves the line ending at the
  // path.
  const Case cases[] = {
      {"/boom", "http: panic serving GET /boom: kaput"},
      {"/boom-memory", "http: panic serving GET /boom-memory: std::bad_alloc"},
      {"/boom-fast", "http: panic serving GET /boom-fast: std::bad_alloc"},
      {"/boom-other", "http: panic serving GET /boom-other"},
  };
  for (const auto& c : cases) {
    auto failed = test::httpGet(port_, c.path);
    EXPECT_EQ(failed.status, 503) << c.path;
    EXPECT_EQ(failed.body, "Serveur occupé, réessayez.\n") << c.path;
    EXPECT_EQ(failed.header("Retry-After"), "1") << c.path;
    EXPECT_EQ(failed.header("X-Content-Type-Options"), "nosniff") << c.path;
    // Run after each failure to show that the server still answers; it must not add a line to the
    // log either.
    EXPECT_EQ(test::httpGet(port_, "/fast").body, "fast") << c.path;
    {
      // Held only for this block, since the log callback needs mu_ during the next request. The
      // line must already be there when the client has its reply.
      std::lock_guard lock(mu_);
      ASSERT_FALSE(logged_.empty()) << c.path;
      EXPECT_EQ(logged_.back(), c.logged);
    }
  }
  // The workers that saw the failures still serve.
  release();
  EXPECT_EQ(test::httpGet(port_, "/slow").body, "slow");
  // Taken after the /slow request, whose handler needs the same mutex. Four failures must have
  // left exactly four lines.
  std::lock_guard lock(mu_);
  EXPECT_EQ(logged_.size(), std::size(cases));
}

// The busy reply follows the stored language as it is when the reply is made.
class BusyLanguageServer : public ServerFixture {
 protected:
  // Set before the base SetUp(), which builds the server from identity_.
  void SetUp() override {
    identity_.busyLanguage = [this] { return language_.load(); };
    ServerFixture::SetUp();
  }
  // Atomic because the test changes it while the server's threads may read it.
  std::atomic<core::Language> language_{core::Language::French};
};

TEST_F(BusyLanguageServer, TheBusyReplyIsWrittenInTheStoredLanguage) {
  const std::pair<core::Language, const char*> cases[] = {
      {core::Language::English, "Server busy, try again.\n"},
      {core::Language::French, "Serveur occupé, réessayez.\n"},
  };
  // Both languages go through the same running server, so a language fixed at start-up would fail
  // one of the cases.
  for (const auto& [language, body] : cases) {
    language_ = language;
    const auto failed = test::httpGet(port_, "/boom");
    EXPECT_EQ(failed.status, 503);
    EXPECT_EQ(failed.body, body);
  }
}

TEST_F(ServerFixture, CloseDropsOpenConnectionsWithoutWaitingForRunningHandlers) {
  // An idle connection that has not sent a byte, and a request in progress.
  auto idle = connectRaw();
  auto inFlight = std::async(std::launch::async, [&] { return test::httpGet(port_, "/slow"); });
  waitForSlowStart(1);

  ASSERT_TRUE(server_->close());
  // Both connections go at once, while the handler still runs.
  EXPECT_EQ(inFlight.get().status, 0);
  auto ending = idle->readToEnd();
  EXPECT_TRUE(ending.closedByServer);
  EXPECT_EQ(ending.received, "");

  // serve() returns with the handler still blocked: the end of the process is
  // not held up by a long request.
  ASSERT_EQ(serving_.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(serving_.get());
  EXPECT_FALSE(server_->waitForHandlers(50ms));
  {
    // The lock ends with this block; release() takes the same mutex and would deadlock under it.
    std::lock_guard lock(mu_);
    EXPECT_EQ(slowFinished_, 0);
  }
  release();
  // The handler runs to its end even though its client is gone, and the count below proves it.
  EXPECT_TRUE(server_->waitForHandlers(10s));
  std::lock_guard lock(mu_);
  EXPECT_EQ(slowFinished_, 1);
}

// Workers writing their replies while the server closes the connections: each
// write and each closing keep to the socket's lock (the server suites also run
// under the thread sanitizer), and a client gets its reply whole or not at all.
TEST_F(ServerFixture, RepliesWrittenByWorkersAsTheServerClosesStayApartFromTheClosing) {
  constexpr int kRequests = 8;
  constexpr std::size_t kSize = 8 << 20;
  std::vector<std::future<test::HttpReply>> replies;
  for (int i = 0; i < kRequests; ++i) {
    replies.push_back(std::async(std::launch::async, [&] {
      return test::httpGet(port_, "/slow?size=" + std::to_string(kSize));
    }));
  }
  waitForSlowStart(kRequests);
  releaseSlow();
  {
    // The close comes as the last handlers return and their workers write.
    std::unique_lock lock(mu_);
    ASSERT_TRUE(cv_.wait_for(lock, 10s, [&] { return slowFinished_ == kRequests; }));
  }
  ASSERT_TRUE(server_->close());
  for (auto& f : replies) {
    const test::HttpReply reply = f.get();
    if (reply.status == 0) continue;
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, sizedBody(kSize));
  }
  EXPECT_TRUE(server_->waitForHandlers(10s));
}

TEST_F(ServerFixture, SilentConnectionIsClosedAfterTheHeaderLimit) {
  auto connection = connectRaw();
  // The blank line that ends a head is missing, so no request is complete and the connection
  // closes without a reply.
  ASSERT_TRUE(connection->send("GET /fast HTTP/1.1\r\n"));
  // The server gives up on the unfinished head after its 5 s.
  auto ending = connection->readToEnd();
  EXPECT_TRUE(ending.closedByServer);
  EXPECT_EQ(ending.received, "");
}

// The same routes with limits small enough to reach in a test.
class TightServer : public ServerFixture {
 protected:
  // The constructor runs before SetUp(), in time for the server to be created with these limits.
  TightServer() {
    limits_.bodyRead = 500ms;
    limits_.workerThreads = 2;
    limits_.queuedRequests = 1;
  }
};

class CappedServer : public TightServer {
 protected:
  CappedServer() {
    limits_.maxConnections = 3;
    // Raises the two workers of TightServer to three, so that every connection under the cap can
    // hold a worker at once and none is left in the queue.
    limits_.workerThreads = 3;
  }
};

TEST_F(TightServer, SlowBodyIsCutAfterTheBodyLimit) {
  auto connection = connectRaw();
  // Sends 9 of the 100 announced bytes and then nothing more.
  ASSERT_TRUE(connection->send(echoHead(100) + "{\"query\":"));
  auto ending = connection->readToEnd();
  EXPECT_TRUE(ending.closedByServer);
  EXPECT_EQ(ending.received, "");
  // A body that comes in time is still read.
  EXPECT_EQ(httpCall(port_, post(R"({"query":"vite"})")).body,
            "{\"ok\":true,\"message\":\"vite\"}\n");
}

TEST_F(TightServer, ReplyNotTakenIsCutAfterTheBodyLimit) {
  // Replies from a worker and from a route that doesn't block must both obey the limit.
  for (const char* path : {"/sized", "/sized-fast"}) {
    auto connection = connectRaw();
    ASSERT_TRUE(connection->send(
        std::string("GET ") + path + "?bytes=" + std::to_string(kLargeReply) +
        " HTTP/1.1\r\nHost: " + identity_.address + "\r\nConnection: close\r\n\r\n"));
    // Well past the 500 ms the client has to take its reply.
    std::this_thread::sleep_for(1500ms);
    auto ending = connection->readToEnd();
    EXPECT_TRUE(ending.closedByServer) << path;
    // Part of the reply may already sit in the socket buffers, so the check is for an incomplete
    // reply, not an empty one.
    EXPECT_LT(ending.received.size(), kLargeReply) << path;
  }
}

TEST_F(TightServer, FullWorkerQueueGetsTheBusyReplyAndTheServerRecovers) {
  // Two workers and one queued request: of four, one is turned away.
  std::vector<std::future<test::HttpReply>> slow;
  for (int i = 0; i < 4; ++i) {
    slow.push_back(std::async(std::launch::async, [&] { return test::httpGet(port_, "/slow"); }));
  }
  waitForSlowStart(2);
  std::optional<test::HttpReply> busy;
  // No slow request can finish before release(), so the first future to be ready is the one turned
  // away. Taking its result makes that future invalid, and the loop after release() skips it.
  for (auto deadline = std::chrono::steady_clock::now() + 10s;
       !busy && std::chrono::steady_clock::now() < deadline;) {
    for (auto& f : slow) {
      if (f.valid() && f.wait_for(10ms) == std::future_status::ready) busy = f.get();
    }
  }
  ASSERT_TRUE(busy) << "no request was turned away";
  EXPECT_EQ(busy->status, 503);
  EXPECT_EQ(busy->body, "Serveur occupé, réessayez.\n");
  EXPECT_EQ(busy->header("Retry-After"), "1");
  EXPECT_EQ(test::httpGet(port_, "/fast").body, "fast");  // routes that do not block still answer

  release();
  for (auto& f : slow) {
    if (f.valid()) {
      EXPECT_EQ(f.get().body, "slow");
    }
  }
  EXPECT_EQ(test::httpGet(port_, "/slow").body, "slow");
}

// Three silent connections fill the cap, and the request from httpGet() is the fourth.
TEST_F(CappedServer, PastTheConnectionCapTheOldestWaitingConnectionMakesWay) {
  auto oldest = connectRaw();
  auto older = connectRaw();
  auto old = connectRaw();
  // The cap is reached; a new request still gets its answer, and the oldest
  // connection that only waited is closed for it.
  EXPECT_EQ(test::httpGet(port_, "/fast").body, "fast");
  // Well before the 5 s head limit would close it anyway.
  auto ending = oldest->readToEnd(3s);
  EXPECT_TRUE(ending.closedByServer);
  EXPECT_EQ(ending.received, "");
}

// Unlike connections that only wait, those with a request in a worker are not closed to make room,
// so the newcomer is the one dropped.
TEST_F(CappedServer, PastTheConnectionCapWithEveryRequestInAWorkerNewConnectionsAreClosed) {
  std::vector<std::future<test::HttpReply>> slow;
  for (int i = 0; i < 3; ++i) {
    slow.push_back(std::async(std::launch::async, [&] { return test::httpGet(port_, "/slow"); }));
  }
  waitForSlowStart(3);
  // The cap is reached and no connection can make way.
  auto refused = connectRaw();
  auto ending = refused->readToEnd(3s);
  EXPECT_TRUE(ending.closedByServer);
  EXPECT_EQ(ending.received, "");

  release();
  // The three held requests still get their replies, which shows that the refusal cost them
  // nothing.
  for (auto& f : slow) EXPECT_EQ(f.get().body, "slow");
}

TEST(HttpServerListen, FallsBackWhenThePortIsTaken) {
  boost::asio::io_context ioc;
  // Holds the port for the whole test; port 0 picks one that is free at the start.
  boost::asio::ip::tcp::acceptor holder(ioc, {boost::asio::ip::make_address("127.0.0.1"), 0});
  const std::string taken = "127.0.0.1:" + std::to_string(holder.local_endpoint().port());

  Router router;
  ServerIdentity identity;
  std::vector<std::string> logged;
  HttpServer server(router, identity, [&](const std::string& l) { logged.push_back(l); });
  ASSERT_TRUE(server.listenLocalWithFallback(taken));
  EXPECT_NE(server.localPort(), holder.local_endpoint().port());
  // Stops here if the count is wrong, before logged[0] is read.
  ASSERT_EQ(logged.size(), 1u);
  // rfind with position 0 tests for a prefix. The system's own error text, between this prefix and
  // the closing part checked next, is left open because it varies.
  EXPECT_EQ(logged[0].rfind("Port habituel indisponible (listen tcp " + taken, 0), 0u) << logged[0];
  EXPECT_NE(logged[0].find("); tentative sur un autre port local"), std::string::npos);
}

}  // namespace
}  // namespace korvane::app
