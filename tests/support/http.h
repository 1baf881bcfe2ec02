// A small blocking HTTP/1.1 client for tests, speaking to 127.0.0.1 only.
#pragma once

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace korvane::test {

struct HttpReply {
  int status = 0;  // 0: the connection failed or was closed without a reply
  std::map<std::string, std::string> headers;
  std::string body;
  std::string header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? "" : it->second;
  }
};

struct HttpCall {
  std::string method = "GET";
  std::string target = "/";
  // Sent as they are; Host defaults to 127.0.0.1:<port> unless given here.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  bool sendHost = true;
  bool chunked = false;  // the body as chunks instead of a declared length
};

namespace detail {
// Runs the io_context until the operations started on it are done; the stream's
// expiry cuts them off when the server never answers.
inline void runAll(boost::asio::io_context& ioc) {
  ioc.restart();
  ioc.run();
}
}  // namespace detail

// The whole exchange, connection included, must end within `limit`; a server
// that never answers gives status 0 after it instead of hanging the test.
inline HttpReply httpCall(std::uint16_t port, const HttpCall& call,
                          std::chrono::seconds limit = std::chrono::seconds(10)) {
  namespace net = boost::asio;
  namespace beast = boost::beast;
  namespace http = beast::http;
  HttpReply out;
  net::io_context ioc;
  beast::tcp_stream stream(ioc);
  stream.expires_after(limit);
  http::request<http::string_body> req;
  req.method_string(call.method);
  req.target(call.target);
  req.version(11);
  bool hasHost = false;
  for (const auto& [n, v] : call.headers) {
    req.insert(n, v);
    if (beast::iequals(n, "Host")) hasHost = true;
  }
  if (call.sendHost && !hasHost) req.set(http::field::host, "127.0.0.1:" + std::to_string(port));
  req.body() = call.body;
  if (call.chunked) {
    req.chunked(true);
  } else if (!call.body.empty() || call.method == "POST") {
    req.prepare_payload();
  }
  req.keep_alive(false);
  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  parser.body_limit(64 << 20);
  parser.skip(call.method == "HEAD");
  beast::error_code failed;
  // A refused body may be cut short by the server once it has replied, so the
  // reply is read whether or not the whole request went out.
  auto read = [&] {
    http::async_read(stream, buffer, parser, [&](beast::error_code ec, std::size_t) {
      failed = ec;
      stream.cancel();  // a write the server stopped reading ends here too
    });
  };
  stream.async_connect(net::ip::tcp::endpoint(net::ip::make_address("127.0.0.1"), port),
                       [&](beast::error_code ec) {
                         if (ec) {
                           failed = ec;
                           return;
                         }
                         http::async_write(stream, req, [](beast::error_code, std::size_t) {});
                         read();
                       });
  detail::runAll(ioc);
  if (failed || !parser.is_done()) return out;
  auto& res = parser.get();
  out.status = static_cast<int>(res.result_int());
  for (const auto& f : res) out.headers[std::string(f.name_string())] = std::string(f.value());
  out.body = res.body();
  return out;
}

// A plain connection for tests that speak below HTTP. Every step has a deadline
// so that a server which forgets a time limit fails the test in seconds.
class RawConnection {
 public:
  static constexpr std::chrono::seconds kLimit{10};

  RawConnection(boost::asio::io_context& ioc, std::uint16_t port) : ioc_(ioc), stream_(ioc) {
    boost::beast::error_code failed;
    stream_.expires_after(kLimit);
    stream_.async_connect(
        boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port),
        [&](boost::beast::error_code ec) { failed = ec; });
    detail::runAll(ioc_);
    connected_ = !failed;
  }

  bool connected() const { return connected_; }

  bool send(const std::string& bytes) {
    boost::beast::error_code failed;
    stream_.expires_after(kLimit);
    boost::asio::async_write(stream_, boost::asio::buffer(bytes),
                             [&](boost::beast::error_code ec, std::size_t) { failed = ec; });
    detail::runAll(ioc_);
    return !failed;
  }

  struct Ending {
    std::string received;
    bool closedByServer = false;  // false: still open when the limit passed
  };

  // Reads until the server ends the connection or `limit` passes.
  Ending readToEnd(std::chrono::seconds limit = kLimit) {
    Ending out;
    std::array<char, 16 * 1024> chunk{};
    boost::beast::error_code ended;
    std::function<void()> next = [&] {
      stream_.async_read_some(boost::asio::buffer(chunk),
                              [&](boost::beast::error_code ec, std::size_t n) {
                                out.received.append(chunk.data(), n);
                                if (ec) {
                                  ended = ec;
                                  return;
                                }
                                next();
                              });
    };
    stream_.expires_after(limit);
    next();
    detail::runAll(ioc_);
    out.closedByServer =
        ended == boost::asio::error::eof || ended == boost::asio::error::connection_reset;
    return out;
  }

 private:
  boost::asio::io_context& ioc_;
  boost::beast::tcp_stream stream_;
  bool connected_ = false;
};

inline HttpReply httpGet(std::uint16_t port, const std::string& target) {
  HttpCall call;
  call.target = target;
  return httpCall(port, call);
}

}  // namespace korvane::test
