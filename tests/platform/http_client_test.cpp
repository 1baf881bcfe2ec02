#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/http_client.h"

namespace korvane::platform {
namespace {

namespace net = boost::asio;
namespace http = boost::beast::http;
using tcp = net::ip::tcp;

using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

// A loopback HTTP server on a free port, one connection at a time, on a thread of
// its own. Without a handler it accepts connections and never answers them.
class LoopbackServer {
 public:
  using Handler = std::function<Response(const Request&)>;

  explicit LoopbackServer(Handler handler = {}) : handler_(std::move(handler)) {
    accept();
    thread_ = std::thread([this] { io_.run(); });
  }
  ~LoopbackServer() {
    io_.stop();
    thread_.join();
  }

  std::string url(const std::string& target) const {
    return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + target;
  }

 private:
  void accept() {
    acceptor_.async_accept([this](boost::system::error_code ec, tcp::socket socket) {
      if (ec) return;
      serve(std::move(socket));
      accept();
    });
  }

  void serve(tcp::socket socket) {
    if (!handler_) {
      held_.push_back(std::move(socket));
      return;
    }
    boost::system::error_code ec;
    boost::beast::flat_buffer buffer;
    Request request;
    http::read(socket, buffer, request, ec);
    if (ec) return;
    Response response = handler_(request);
    response.keep_alive(false);
    response.prepare_payload();
    http::write(socket, response, ec);
    socket.shutdown(tcp::socket::shutdown_send, ec);
  }

  Handler handler_;
  net::io_context io_;
  tcp::acceptor acceptor_{io_, {net::ip::make_address("127.0.0.1"), 0}};
  std::vector<tcp::socket> held_;
  std::thread thread_;
};

Response reply(http::status status, std::string body) {
  Response response{status, 11};
  response.body() = std::move(body);
  return response;
}

TEST(HttpClientTest, GivesStatusAndBodyAndSendsHeaders) {
  LoopbackServer server([](const Request& request) {
    if (request.target().starts_with("/echo")) {
      return reply(http::status::ok,
                   std::string(request.target()) + "|" + std::string(request["X-Lanceur-Token"]));
    }
    return reply(http::status::not_found, "absent");
  });
  HttpGetOptions options;
  options.headers = {{"X-Lanceur-Token", "abc-123"}};
  auto echo = httpGet(server.url("/echo?window=ab12"), options);
  ASSERT_TRUE(echo) << echo.error().text;
  EXPECT_EQ(echo->status, 200);
  EXPECT_EQ(echo->body, "/echo?window=ab12|abc-123");
  EXPECT_FALSE(echo->truncated);

  // A status other than 200 is an answer, not a failure.
  auto missing = httpGet(server.url("/missing"), {});
  ASSERT_TRUE(missing) << missing.error().text;
  EXPECT_EQ(missing->status, 404);
  EXPECT_EQ(missing->body, "absent");
}

TEST(HttpClientTest, KeepsAtMostMaxBodyBytes) {
  const std::string body(10000, 'k');
  LoopbackServer server([&body](const Request&) { return reply(http::status::ok, body); });
  struct Case {
    std::size_t cap;
    std::size_t kept;
    bool truncated;
  };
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
  LoopbackServer silent;
  HttpGetOptions options;
  options.timeout = std::chrono::milliseconds(700);
  std::string url = silent.url("/health");
  auto response = httpGet(url, options);
  ASSERT_FALSE(response) << "status " << response->status;
  EXPECT_EQ(response.error().text.rfind("GET " + url + ": ", 0), 0u) << response.error().text;
}

TEST(HttpClientTest, RefusedAndUnusableAddressesAreErrors) {
  std::string refused;
  {
    // A port that was free a moment ago has no listener now.
    net::io_context io;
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
