// A loopback HTTP server for tests, on a free port and a thread of its own. Each
// request goes to a handler whose answer is written as raw bytes, so a test can
// send a whole reply, half of one, or nothing at all.
#pragma once

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace korvane::test {

struct SeenRequest {
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;

  // Every value of the header `name` (any letter case), in order.
  std::vector<std::string> values(std::string_view name) const {
    std::vector<std::string> out;
    for (const auto& [n, v] : headers) {
      if (boost::beast::iequals(n, boost::beast::string_view(name.data(), name.size()))) {
        out.push_back(v);
      }
    }
    return out;
  }
};

struct Answer {
  std::string bytes;  // written as they are: status line, header fields, body
  bool hold = false;  // afterwards the connection stays open without a word more
};

// A complete reply with a declared length.
inline Answer reply(int status, std::string_view body) {
  std::string reason(
      boost::beast::http::obsolete_reason(static_cast<boost::beast::http::status>(status)));
  std::string head =
      "HTTP/1.1 " + std::to_string(status) + " " + reason +
      "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
      "\r\nConnection: close\r\n\r\n";
  Answer a;
  a.bytes.reserve(head.size() + body.size());
  a.bytes.append(head).append(body);
  return a;
}

// Reads the request and never answers.
inline Answer silence() {
  return {"", true};
}

// A loopback port that nothing listens on (bound, then released), so requests to
// it are refused at once and never leave the machine.
inline std::uint16_t closedLoopbackPort() {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor acceptor(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  return acceptor.local_endpoint().port();
}

class LoopbackServer {
 public:
  using Handler = std::function<Answer(const SeenRequest&)>;

  explicit LoopbackServer(Handler handler) : handler_(std::move(handler)) {
    accept();
    thread_ = std::thread([this] { io_.run(); });
  }
  ~LoopbackServer() {
    io_.stop();
    thread_.join();
  }
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }
  std::string url(std::string_view target) const {
    return "http://127.0.0.1:" + std::to_string(port()) + std::string(target);
  }

  // The requests read so far, in order of arrival.
  std::vector<SeenRequest> requests() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  struct Connection {
    explicit Connection(boost::asio::ip::tcp::socket s) : stream(std::move(s)) {}
    boost::beast::tcp_stream stream;
    boost::beast::flat_buffer buffer;
    boost::beast::http::request<boost::beast::http::string_body> request;
    std::string out;
  };

  void accept() {
    acceptor_.async_accept([this](boost::system::error_code ec, boost::asio::ip::tcp::socket s) {
      if (ec) return;
      auto c = std::make_shared<Connection>(std::move(s));
      connections_.push_back(c);  // kept open until the server ends
      serve(c);
      accept();
    });
  }

  void serve(const std::shared_ptr<Connection>& c) {
    // Every wait of the server has a deadline, so a test never hangs on it.
    c->stream.expires_after(std::chrono::seconds(5));
    boost::beast::http::async_read(
        c->stream, c->buffer, c->request, [this, c](boost::system::error_code ec, std::size_t) {
          if (ec) return;
          SeenRequest seen{std::string(c->request.target()), {}};
          for (const auto& field : c->request) {
            seen.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
          }
          {
            std::lock_guard lock(mutex_);
            seen_.push_back(seen);
          }
          Answer answer = handler_(seen);
          c->out = std::move(answer.bytes);
          const bool hold = answer.hold;
          c->stream.expires_after(std::chrono::seconds(30));
          boost::asio::async_write(c->stream, boost::asio::buffer(c->out),
                                   [c, hold](boost::system::error_code, std::size_t) {
                                     c->stream.expires_never();
                                     if (hold) return;
                                     boost::system::error_code ignored;
                                     c->stream.socket().shutdown(
                                         boost::asio::ip::tcp::socket::shutdown_send, ignored);
                                   });
        });
  }

  Handler handler_;
  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_{io_, {boost::asio::ip::make_address("127.0.0.1"), 0}};
  std::vector<std::shared_ptr<Connection>> connections_;
  mutable std::mutex mutex_;
  std::vector<SeenRequest> seen_;
  std::thread thread_;
};

}  // namespace korvane::test
