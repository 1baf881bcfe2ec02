#include "app/http_server.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <limits>
#include <thread>
#include <vector>

#include "core/api.h"
#include "platform/system_message.h"

namespace korvane::app {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

namespace {
// Socket errors worded by the system itself, in UTF-8 on every platform.
std::string describe(const beast::error_code& ec) {
  if (ec.category() == boost::system::system_category()) return platform::systemMessage(ec.value());
  return ec.message();
}

}  // namespace

struct HttpServer::Impl {
  const Router& router;
  const ServerIdentity& identity;
  LogFn log;
  net::io_context ioc;
  tcp::acceptor acceptor{net::make_strand(ioc)};
  std::atomic<bool> closed{false};
  std::mutex sessionsMu;
  std::unordered_map<Session*, std::weak_ptr<Session>> sessions;

  Impl(const Router& r, const ServerIdentity& id, LogFn l)
      : router(r), identity(id), log(std::move(l)) {}
  void accept();
};

class HttpServer::Session : public std::enable_shared_from_this<Session> {
 public:
  Session(Impl& server, tcp::socket socket) : server_(server), stream_(std::move(socket)) {}

  ~Session() {
    std::lock_guard lock(server_.sessionsMu);
    server_.sessions.erase(this);
  }

  void start() {
    {
      std::lock_guard lock(server_.sessionsMu);
      server_.sessions.emplace(this, weak_from_this());
    }
    net::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->readHeader(); });
  }

  // Runs on the session's strand.
  void shutdown() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream_.close();
  }

  net::any_io_executor executor() { return stream_.get_executor(); }

 private:
  void readHeader() {
    if (server_.closed) return shutdown();
    parser_.emplace();
    // The limit is applied once the route is known (see onHeader).
    parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
    stream_.expires_after(HttpServer::kHeaderReadLimit);
    http::async_read_header(
        stream_, buffer_, *parser_,
        [self = shared_from_this()](beast::error_code ec, std::size_t) { self->onHeader(ec); });
  }

  void onHeader(beast::error_code ec) {
    if (ec) return shutdown();  // timeout, malformed head or the client went away
    stream_.expires_never();
    // The head is answered even when the declared body is over the limit.
    const auto declared = parser_->content_length();
    const bool declaredTooLarge = declared && *declared > core::kMaxRequestBody;

    const auto& head = parser_->get();
    request_ = Request{};
    refusal_.reset();
    request_.method = std::string(head.method_string());
    request_.target = std::string(head.target());
    request_.path = request_.target.substr(0, request_.target.find('?'));
    for (const auto& field : head) {
      request_.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    }
    keepAlive_ = head.keep_alive();
    version_ = head.version();

    if (!isAllowedHost(request_.header("Host"), server_.identity.port)) {
      return reply(plainTextError(403, "Unauthorized"));
    }
    route_ = server_.router.find(request_.path);
    if (!route_) return reply(plainTextError(404, "404 page not found"));
    if (route_->checkHead) refusal_ = route_->checkHead(request_);
    if (!route_->readsBody) return refusal_ ? reply(std::move(refusal_)) : dispatch();
    if (declaredTooLarge) return onBody(http::error::body_limit);
    parser_->body_limit(core::kMaxRequestBody);  // a chunked body is counted as it arrives

    http::async_read(
        stream_, buffer_, *parser_,
        [self = shared_from_this()](beast::error_code ec, std::size_t) { self->onBody(ec); });
  }

  void onBody(beast::error_code ec) {
    // A refused request still has its body read, so the client sees the reply
    // rather than a reset connection.
    if (refusal_) {
      if (ec) keepAlive_ = false;
      if (ec == http::error::body_limit) linger_ = true;
      return reply(std::move(refusal_));
    }
    if (ec == http::error::body_limit) {
      // The rest of the body is never read, so this connection cannot carry
      // another request.
      request_.bodyTooLarge = true;
      keepAlive_ = false;
      linger_ = true;
    } else if (ec) {
      return shutdown();
    } else {
      request_.body = std::move(parser_->get().body());
    }
    dispatch();
  }

  void dispatch() {
    // A body that was not read leaves the connection unusable for the next request.
    if (!parser_->is_done()) keepAlive_ = false;
    if (!route_->blocking) return reply(runHandler());
    std::thread([self = shared_from_this()]() mutable {
      std::optional<Response> response = self->runHandler();
      auto executor = self->executor();
      net::post(executor, [self = std::move(self), response = std::move(response)]() mutable {
        self->reply(std::move(response));
      });
    }).detach();
  }

  // A failure escaping a handler drops this connection alone, without a reply.
  std::optional<Response> runHandler() {
    try {
      return route_->handle(request_);
    } catch (const std::exception& e) {
      server_.log("http: panic serving " + request_.method + " " + request_.path + ": " + e.what());
    } catch (...) {
      server_.log("http: panic serving " + request_.method + " " + request_.path);
    }
    return std::nullopt;
  }

  void reply(std::optional<Response> response) {
    if (!response || server_.closed) return shutdown();
    auto message = std::make_shared<http::response<http::string_body>>();
    message->version(version_);
    message->result(static_cast<http::status>(response->status));
    for (auto& [name, value] : response->headers) message->set(name, value);
    message->body() = std::move(response->body);
    message->keep_alive(keepAlive_);
    message->prepare_payload();
    auto done = [self = shared_from_this(), message](beast::error_code ec, std::size_t) {
      if (!ec && self->linger_) return self->lingeringClose();
      if (ec || !self->keepAlive_) return self->shutdown();
      self->readHeader();
    };
    if (request_.method == "HEAD") {
      // A reply to HEAD carries the headers of the full reply and no body.
      auto serializer = std::make_shared<http::response_serializer<http::string_body>>(*message);
      http::async_write_header(
          stream_, *serializer,
          [serializer, done](beast::error_code ec, std::size_t n) { done(ec, n); });
      return;
    }
    http::async_write(stream_, *message, std::move(done));
  }

  // The client may still be sending a body that was refused. Closing now would
  // reset the connection and lose the reply, so the rest is read and dropped for
  // a moment first.
  void lingeringClose() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    stream_.expires_after(std::chrono::seconds(2));
    drain_.resize(64 * 1024);
    discardRest();
  }

  void discardRest() {
    stream_.async_read_some(net::buffer(drain_),
                            [self = shared_from_this()](beast::error_code ec, std::size_t) {
                              if (ec || self->server_.closed) return self->shutdown();
                              self->discardRest();
                            });
  }

  Impl& server_;
  beast::tcp_stream stream_;
  std::vector<char> drain_;
  bool linger_ = false;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  Request request_;
  const Route* route_ = nullptr;
  std::optional<Response> refusal_;
  bool keepAlive_ = false;
  unsigned version_ = 11;
};

void HttpServer::Impl::accept() {
  acceptor.async_accept(net::make_strand(ioc), [this](beast::error_code ec, tcp::socket socket) {
    if (closed || !acceptor.is_open()) return;
    if (!ec) {
      std::make_shared<Session>(*this, std::move(socket))->start();
    } else if (ec != net::error::operation_aborted) {
      // Out of descriptors and the like: wait a moment rather than spin.
      log("http: Accept error: " + describe(ec));
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    accept();
  });
}

HttpServer::HttpServer(const Router& router, const ServerIdentity& identity, LogFn log)
    : impl_(std::make_unique<Impl>(router, identity, std::move(log))) {}

HttpServer::~HttpServer() = default;

namespace {

Result<tcp::endpoint> parseLoopbackAddress(const std::string& address) {
  auto colon = address.rfind(':');
  if (colon == std::string::npos) return fail("adresse sans port : " + address);
  beast::error_code ec;
  auto ip = net::ip::make_address(address.substr(0, colon), ec);
  if (ec) return fail("adresse invalide " + address + " : " + ec.message());
  unsigned long port = 0;
  try {
    port = std::stoul(address.substr(colon + 1));
  } catch (...) {
    return fail("port invalide : " + address);
  }
  if (port > 65535) return fail("port invalide : " + address);
  return tcp::endpoint(ip, static_cast<unsigned short>(port));
}

}  // namespace

Status HttpServer::listen(const std::string& address) {
  auto endpoint = parseLoopbackAddress(address);
  if (!endpoint) return fail(endpoint.error());
  auto& acceptor = impl_->acceptor;
  beast::error_code ec;
  auto failed = [&](const char* step) {
    beast::error_code ignored;
    acceptor.close(ignored);
    return fail("listen tcp " + address + ": " + step + ": " + describe(ec));
  };
  acceptor.open(endpoint->protocol(), ec);
  if (ec) return failed("socket");
#ifndef _WIN32
  // On POSIX this only allows rebinding over TIME_WAIT sockets. On Windows the
  // same option would let two listeners share the port, so it stays off there.
  acceptor.set_option(net::socket_base::reuse_address(true), ec);
  if (ec) return failed("setsockopt");
#endif
  acceptor.bind(*endpoint, ec);
  if (ec) return failed("bind");
  acceptor.listen(net::socket_base::max_listen_connections, ec);
  if (ec) return failed("listen");
  return {};
}

Status HttpServer::listenLocalWithFallback(const std::string& address) {
  auto first = listen(address);
  if (first) return first;
  impl_->log("Port habituel indisponible (" + first.error().text +
             "); tentative sur un autre port local");
  return listen("127.0.0.1:0");
}

std::uint16_t HttpServer::localPort() const {
  beast::error_code ec;
  auto endpoint = impl_->acceptor.local_endpoint(ec);
  return ec ? 0 : endpoint.port();
}

std::string HttpServer::localAddress() const {
  return "127.0.0.1:" + std::to_string(localPort());
}

Status HttpServer::serve() {
  if (!impl_->acceptor.is_open()) return fail("http: serve without a listener");
  net::post(impl_->acceptor.get_executor(), [this] { impl_->accept(); });
  // Socket work is light; the routes that block run on threads of their own.
  constexpr int kIoThreads = 2;
  std::vector<std::thread> threads;
  for (int i = 1; i < kIoThreads; ++i) threads.emplace_back([this] { impl_->ioc.run(); });
  impl_->ioc.run();
  for (auto& t : threads) t.join();
  if (impl_->closed) return {};
  return fail("http: server stopped");
}

Status HttpServer::close() {
  if (impl_->closed.exchange(true)) return {};
  net::post(impl_->acceptor.get_executor(), [this] {
    beast::error_code ignored;
    impl_->acceptor.close(ignored);
  });
  std::vector<std::shared_ptr<Session>> open;
  {
    std::lock_guard lock(impl_->sessionsMu);
    for (auto& [raw, weak] : impl_->sessions) {
      if (auto s = weak.lock()) open.push_back(std::move(s));
    }
  }
  for (auto& s : open) {
    net::post(s->executor(), [s] { s->shutdown(); });
  }
  return {};
}

}  // namespace korvane::app
