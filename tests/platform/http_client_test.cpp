/*
 * Runs httpGet against a server on the loopback address whose handler scripts the answer, and pins
 * down which outcomes are responses and which are errors. Once a status has arrived the caller
 * gets a response, whatever the status, with flags telling whether the body was cut short by the
 * connection or by the size cap. Silence, a refused connection or an unusable address gives an
 * error whose text starts with "GET ", the address and a colon.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/http_client.h"
#include "support/loopback_server.h"

namespace korvane::platform {
namespace {

namespace net = boost::asio;
using tcp = net::ip::tcp;
using test::Answer;
using test::LoopbackServer;
using test::reply;
using test::SeenRequest;

TEST(HttpClientTest, GivesStatusAndBodyAndSendsHeaders) {
  LoopbackServer server([](const SeenRequest& request) {
    if (request.target.starts_with("/echo")) {
      auto token = request.values("X-Lanceur-Token");
      // Without the token header the body ends at the bar, which the last request of this test
      // relies on.
      return reply(200, request.target + "|" + (token.empty() ? "" : token.front()));
    }
    return reply(404, "absent");
  });
  HttpGetOptions options;
  options.headers = {{"X-Lanceur-Token", "abc-123"},
                     {"User-Agent", "Korvane/2.0"},
                     {"Accept", "application/json"}};
  auto echo = httpGet(server.url("/echo?window=ab12"), options);
  ASSERT_TRUE(echo) << echo.error().text;
  EXPECT_EQ(echo->status, 200);
  EXPECT_EQ(echo->body, "/echo?window=ab12|abc-123");
  EXPECT_FALSE(echo->truncated);
  EXPECT_FALSE(echo->interrupted);
  // Given headers replace the client's own, never stand beside them.
  ASSERT_EQ(server.requests().size(), 1u);
  // values gives a list, so comparing it with a one-element vector also fails if the header was
  // sent twice.
  EXPECT_EQ(server.requests()[0].values("User-Agent"), std::vector<std::string>{"Korvane/2.0"});
  EXPECT_EQ(server.requests()[0].values("Accept"), std::vector<std::string>{"application/json"});

  // A status other than 200 is an answer, not a failure.
  auto missing = httpGet(server.url("/missing"), {});
  ASSERT_TRUE(missing) << missing.error().text;
  EXPECT_EQ(missing->status, 404);
  EXPECT_EQ(missing->body, "absent");

  // Asked for, the body of another status is left unread.
  HttpGetOptions only200;
  only200.readBodyOnlyForStatus = 200;
  auto unread = httpGet(server.url("/missing"), only200);
  ASSERT_TRUE(unread) << unread.error().text;
  EXPECT_EQ(unread->status, 404);
  EXPECT_EQ(unread->body, "");
  // The same options read the body here, since the status matches; no token is sent, so nothing
  // follows the bar.
  auto read = httpGet(server.url("/echo"), only200);
  ASSERT_TRUE(read) << read.error().text;
  EXPECT_EQ(read->body, "/echo|");
}

TEST(HttpClientTest, BodyCutShortIsInterrupted) {
  // The head promises 1000 bytes but only 10 follow, so the body stays 990 short whether the
  // server closes or stalls.
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n";
  struct Case {
    const char* what;
    bool hold;  // the server stalls instead of closing
  };
  for (const Case c : {Case{"closed", false}, Case{"stalled", true}}) {
    LoopbackServer server([&](const SeenRequest&) { return Answer{head + "0123456789", c.hold}; });
    HttpGetOptions options;
    // In the stalled case only this timeout ends the read. It still yields a response, because the
    // status came before the stall.
    options.timeout = std::chrono::milliseconds(700);
    auto response = httpGet(server.url("/cut"), options);
    ASSERT_TRUE(response) << c.what << ": " << response.error().text;
    EXPECT_EQ(response->status, 200) << c.what;
    EXPECT_TRUE(response->interrupted) << c.what;
    EXPECT_FALSE(response->truncated) << c.what;
  }
}

TEST(HttpClientTest, KeepsAtMostMaxBodyBytes) {
  const std::string body(10000, 'k');
  LoopbackServer server([&body](const SeenRequest&) { return reply(200, body); });
  struct Case {
    std::size_t cap;
    std::size_t kept;
    bool truncated;
  };
  // truncated means that bytes were left out: a cap of 9999 loses one of the 10000, a cap of
  // exactly 10000 loses none. Zero is a real cap and not "no limit", so it keeps an empty body and
  // sets the flag.
  for (const Case c : {Case{80, 80, true}, Case{9999, 9999, true}, Case{10000, 10000, false},
                       Case{20000, 10000, false}, Case{0, 0, true}}) {
    HttpGetOptions options;
    options.maxBodyBytes = c.cap;
    auto response = httpGet(server.url("/big"), options);
    ASSERT_TRUE(response) << "cap " << c.cap << ": " << response.error().text;
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->body, body.substr(0, c.kept)) << "cap " << c.cap;
    EXPECT_EQ(response->truncated, c.truncated) << "cap " << c.cap;
  }
}

TEST(HttpClientTest, ServerThatNeverAnswersTimesOut) {
  LoopbackServer silent([](const SeenRequest&) { return test::silence(); });
  HttpGetOptions options;
  options.timeout = std::chrono::milliseconds(700);
  std::string url = silent.url("/health");
  auto response = httpGet(url, options);
  ASSERT_FALSE(response) << "status " << response->status;
  // rfind from position 0 can only match at the very start, so this is a prefix test.
  EXPECT_EQ(response.error().text.rfind("GET " + url + ": ", 0), 0u) << response.error().text;
}

TEST(HttpClientTest, RefusedAndUnusableAddressesAreErrors) {
  std::string refused;
  {
    // A port that was free a moment ago has no listener now.
    net::io_context io;
    // Port 0 lets the system pick a free port. The acceptor closes at the end of this block, so it
    // must not outlive the address built from it.
    tcp::acceptor acceptor(io, {net::ip::make_address("127.0.0.1"), 0});
    refused = "http://127.0.0.1:" + std::to_string(acceptor.local_endpoint().port()) + "/health";
  }
  for (const std::string& url :
       {refused, std::string("ftp://127.0.0.1/file"), std::string("not a url")}) {
    HttpGetOptions options;
    options.timeout = std::chrono::milliseconds(5000);
    auto response = httpGet(url, options);
    ASSERT_FALSE(response) << url << ": status " << response->status;
    EXPECT_EQ(response.error().text.rfind("GET " + url + ": ", 0), 0u) << response.error().text;
  }
}

}  // namespace
}  // namespace korvane::platform
