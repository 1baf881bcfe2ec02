#include "app/http_server.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <atomic>
#include <limits>
#include <map>
#include <mutex>
#include <vector>

#include "app/worker_pool.h"
#include "core/api.h"
#include "core/messages.h"
#include "platform/socket_inheritance.h"
#include "platform/system_message.h"
#include "platform/thread.h"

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

// All workers taken and their queue full, or the request failed for want of
// memory: the client may try again in a moment.
Response busyReply(const ServerIdentity& identity) {
  const core::Language language =
      identity.busyLanguage ? identity.busyLanguage() : core::Language::French;
  const core::MessageEntry& busy = core::messageEntry(core::MessageKey::ServerBusy);
  Response r =
      plainTextError(503, language == core::Language::English ? busy.english : busy.french);
  r.setHeader("Retry-After", "1");
  return r;
}

}  // namespace

struct HttpServer::Impl {
  const Router& router;
  const ServerIdentity& identity;
  LogFn log;
  const ServerLimits limits;
  std::atomic<bool> closed{false};
  // Declared before the io_context: handlers it still holds when destroyed own
  // sessions, which leave this table as they go.
  std::mutex sessionsMu;
  std::map<std::uint64_t, std::weak_ptr<Session>> sessions;  // oldest first
  std::uint64_t nextSessionId = 0;
  net::io_context ioc;
  tcp::acceptor acceptor{net::make_strand(ioc)};
  net::steady_timer acceptRetry{acceptor.get_executor()};
  // Last, so that it is joined before anything its tasks touch goes away.
  WorkerPool workers;

  Impl(const Router& r, const ServerIdentity& id, LogFn l, ServerLimits lim)
      : router(r),
        identity(id),
        log(std::move(l)),
        limits(lim),
        workers(lim.workerThreads, lim.queuedRequests) {}
  void accept();
  void acceptLater();
  void admit(tcp::socket socket);
  void run();
  // Logging allocates too: a line that cannot be made is lost, not thrown.
  template <class Line>
  void logQuietly(Line line, const char* what) noexcept {
    try {
      std::string text = line();
      if (what) text += std::string(": ") + what;
      log(text);
    } catch (...) {
    }
  }
};

class HttpServer::Session : public std::enable_shared_from_this<Session> {
 public:
  Session(Impl& server, tcp::socket socket) : server_(server), stream_(std::move(socket)) {}

  ~Session() {
    std::lock_guard lock(server_.sessionsMu);
    server_.sessions.erase(id_);
  }

  // Called with sessionsMu held.
  void enter(std::uint64_t id) {
    id_ = id;
    server_.sessions.emplace(id_, weak_from_this());
  }

  void start() {
    net::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->readHeader(); });
  }

  // Runs on the session's strand.
  void shutdown() noexcept {
    std::lock_guard lock(socketMu_);
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    try {
      stream_.close();
    } catch (...) {
      stream_.socket().close(ignored);
    }
  }

  net::any_io_executor executor() { return stream_.get_executor(); }

  // A connection that waits on its client (for a head, a body, or to take its
  // reply) may make way for a new one; one whose request is with a worker may not.
  // Called with sessionsMu held.
  bool claimForEviction() {
    if (inWorker_ || evicted_) return false;
    evicted_ = true;
    return true;
  }

 private:
  void readHeader() {
    if (server_.closed) return shutdown();
    try {
      startHeaderRead();
    } catch (...) {
      // No request came yet that could be answered.
      shutdown();
    }
  }

  void startHeaderRead() {
    parser_.emplace();
    parser_->header_limit(HttpServer::kMaxHeadBytes);
    // The limit is applied once the route is known (see onHeader).
    parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
    stream_.expires_after(HttpServer::kHeaderReadLimit);
    http::async_read_header(
        stream_, buffer_, *parser_,
        [self = shared_from_this()](beast::error_code ec, std::size_t headBytes) {
          self->guarded([&] { self->onHeader(ec, headBytes); });
        });
  }

  // Running short of memory in the socket work of a request costs that request
  // the busy reply (or its connection when even that fails), never the process.
  template <class Step>
  void guarded(Step step) noexcept {
    try {
      step();
    } catch (...) {
      replyBusy();
    }
  }

  void replyBusy() noexcept {
    keepAlive_ = false;
    try {
      reply(busyReply(server_.identity));
    } catch (...) {
      shutdown();
    }
  }

  void onHeader(beast::error_code ec, std::size_t headBytes) {
    // The parser's own limit lets a few bytes more through.
    if (ec == http::error::header_limit || (!ec && headBytes > HttpServer::kMaxHeadBytes)) {
      request_ = Request{};
      keepAlive_ = false;
      linger_ = true;  // the client may still be sending what the limit cut off
      return reply(plainTextError(431, "Request Header Fields Too Large"));
    }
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

    // Two names for the server leave it unclear which one the client meant.
    if (head.count(http::field::host) > 1) return reply(plainTextError(400, "Bad Request"));
    if (!isAllowedHost(request_.header("Host"), server_.identity.port)) {
      return reply(plainTextError(403, "Unauthorized"));
    }
    route_ = server_.router.find(request_.path);
    if (!route_) return reply(plainTextError(404, "404 page not found"));
    if (route_->checkHead) refusal_ = route_->checkHead(request_);
    if (!route_->readsBody) return refusal_ ? reply(std::move(refusal_)) : dispatch();
    if (declaredTooLarge) return onBody(http::error::body_limit);
    parser_->body_limit(core::kMaxRequestBody);  // a chunked body is counted as it arrives

    // However slowly it trickles in, the body gets this long in all.
    stream_.expires_after(server_.limits.bodyRead);
    http::async_read(stream_, buffer_, *parser_,
                     [self = shared_from_this()](beast::error_code ec, std::size_t) {
                       self->guarded([&] { self->onBody(ec); });
                     });
  }

  void onBody(beast::error_code ec) {
    stream_.expires_never();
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
    if (!route_->blocking) return reply(runHandler());
    // The worker writes only what the socket takes at once, never waiting on it.
    beast::error_code ec;
    stream_.socket().non_blocking(true, ec);
    const bool workerMayWrite = !ec;
    // The task is no work of the io_context: once the server is closed, serve()
    // returns without it, and a reply posted after that is never run.
    inWorker_ = true;
    bool queued = false;
    try {
      queued = server_.workers.submit(
          [self = shared_from_this(), ex = executor(), workerMayWrite]() mutable {
            std::optional<Response> response = self->runHandler();
            if (workerMayWrite) return self->replyFromWorker(ex, std::move(response));
            self->handBack(ex, [self, response = std::move(response)]() mutable {
              self->reply(std::move(response));
            });
          });
    } catch (...) {
      // The task itself could not be made.
    }
    if (!queued) {
      inWorker_ = false;
      replyBusy();
    }
  }

  // Runs on a worker. While the request is with it, the strand touches nothing
  // of the session but the socket's closing, which socketMu_ keeps apart.
  // A reply the socket takes whole leaves from here: the client does not wait
  // for a socket thread to wake for it. What the socket does not take, and
  // whatever follows the reply, is the strand's.
  void replyFromWorker(const net::any_io_executor& ex, std::optional<Response> response) noexcept {
    if (!response || server_.closed || evicted_) {
      return handBack(ex, [self = shared_from_this()] { self->shutdown(); });
    }
    std::shared_ptr<Outgoing> out;
    try {
      out = prepare(std::move(*response));
    } catch (...) {
      // Out of memory for the reply: the strand tries the busy reply.
      return handBack(ex, [self = shared_from_this()] { self->replyBusy(); });
    }
    beast::error_code ec;
    {
      std::lock_guard lock(socketMu_);
      if (server_.closed) {
        ec = net::error::operation_aborted;
      } else if (out->headOnly) {
        http::write_header(stream_.socket(), out->serializer, ec);
      } else {
        http::write(stream_.socket(), out->serializer, ec);
      }
    }
    const bool rest = ec == net::error::would_block || ec == net::error::try_again;
    handBack(ex, [self = shared_from_this(), out, ec, rest]() mutable {
      if (!rest) return self->afterReply(ec);
      if (self->server_.closed || self->evicted_) return self->shutdown();
      try {
        self->send(std::move(out));
      } catch (...) {
        self->shutdown();
      }
    });
  }

  // Gives the session back to its strand; `next` runs there.
  template <class Next>
  void handBack(const net::any_io_executor& ex, Next next) noexcept {
    try {
      net::post(ex, [self = shared_from_this(), next = std::move(next)]() mutable {
        self->inWorker_ = false;
        next();
      });
    } catch (...) {
      // Not even the hand-back could be had: the connection ends with this
      // task, its last owner.
    }
  }

  // A failure escaping a handler, running out of memory included, costs this
  // request alone: it gets the busy reply, or loses its connection when even
  // that cannot be made.
  std::optional<Response> runHandler() noexcept {
    try {
      return route_->handle(request_);
    } catch (const std::exception& e) {
      server_.logQuietly([&] { return failedLine(); }, e.what());
    } catch (...) {
      server_.logQuietly([&] { return failedLine(); }, nullptr);
    }
    try {
      return busyReply(server_.identity);
    } catch (...) {
      return std::nullopt;
    }
  }

  std::string failedLine() const {
    return "http: panic serving " + request_.method + " " + request_.path;
  }

  // Never throws: a reply that cannot be made or started (out of memory) gives
  // way to the busy reply, and that to the end of the connection.
  void reply(std::optional<Response> response) noexcept {
    if (!response || server_.closed || evicted_) return shutdown();
    try {
      write(std::move(*response));
      return;
    } catch (...) {
    }
    keepAlive_ = false;
    try {
      write(busyReply(server_.identity));
      return;
    } catch (...) {
    }
    shutdown();
  }

  // A reply on its way out: the message and how far it has been written.
  struct Outgoing {
    http::response<http::string_body> message;
    http::response_serializer<http::string_body> serializer{message};
    // A reply to HEAD carries the headers of the full reply and no body.
    bool headOnly = false;
  };

  std::shared_ptr<Outgoing> prepare(Response&& response) {
    // A head or body that was not read to its end leaves the connection unusable
    // for the next request; the rest is drained so the client sees the reply.
    if (!parser_->is_done()) {
      keepAlive_ = false;
      linger_ = true;
    }
    auto out = std::make_shared<Outgoing>();
    auto& message = out->message;
    message.version(version_);
    message.result(static_cast<http::status>(response.status));
    for (auto& [name, value] : response.headers) message.set(name, value);
    message.set("X-Content-Type-Options", "nosniff");
    message.body() = std::move(response.body);
    message.keep_alive(keepAlive_);
    message.prepare_payload();
    out->headOnly = request_.method == "HEAD";
    return out;
  }

  void write(Response&& response) { send(prepare(std::move(response))); }

  // Writes what is left of `out`, then goes on with the connection.
  void send(std::shared_ptr<Outgoing> out) {
    // A client that does not take its reply cannot hold the connection for ever.
    stream_.expires_after(server_.limits.bodyRead);
    auto done = [self = shared_from_this(), out](beast::error_code ec, std::size_t) {
      self->stream_.expires_never();
      self->afterReply(ec);
    };
    if (out->headOnly) return http::async_write_header(stream_, out->serializer, std::move(done));
    http::async_write(stream_, out->serializer, std::move(done));
  }

  // Runs on the strand once the reply is written, or failed to be.
  void afterReply(beast::error_code ec) {
    if (!ec && linger_) return lingeringClose();
    if (ec || !keepAlive_) return shutdown();
    readHeader();
  }

  // The client may still be sending a body that was refused. Closing now would
  // reset the connection and lose the reply, so the rest is read and dropped for
  // a moment first.
  void lingeringClose() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    stream_.expires_after(std::chrono::seconds(2));
    try {
      drain_.resize(64 * 1024);
      discardRest();
    } catch (...) {
      shutdown();
    }
  }

  void discardRest() {
    stream_.async_read_some(net::buffer(drain_),
                            [self = shared_from_this()](beast::error_code ec, std::size_t) {
                              if (ec || self->server_.closed) return self->shutdown();
                              self->discardRest();
                            });
  }

  Impl& server_;
  std::mutex socketMu_;
  std::uint64_t id_ = 0;
  std::atomic<bool> inWorker_{false};
  std::atomic<bool> evicted_{false};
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

// A handler that throws past its session (out of memory where nothing caught it)
// ends its connection alone: the others go on on the same threads.
void HttpServer::Impl::run() {
  for (;;) {
    try {
      ioc.run();
      return;
    } catch (const std::exception& e) {
      logQuietly([] { return std::string("http: socket work failed"); }, e.what());
    } catch (...) {
      logQuietly([] { return std::string("http: socket work failed"); }, nullptr);
    }
  }
}

void HttpServer::Impl::accept() {
  try {
    acceptor.async_accept(net::make_strand(ioc), [this](beast::error_code ec, tcp::socket socket) {
      if (closed || !acceptor.is_open()) return;
      if (!ec) {
        // A child never inherits a connection; should the mark fail, the spawn
        // itself still keeps the socket from children.
        (void)platform::keepSocketFromChildren(socket.native_handle());
        try {
          admit(std::move(socket));
        } catch (...) {
          // Out of memory for its session: this connection alone is closed.
        }
      } else if (ec != net::error::operation_aborted) {
        // Out of descriptors and the like: wait a moment rather than spin, without
        // holding up the socket threads.
        logQuietly([&] { return "http: Accept error: " + describe(ec); }, nullptr);
        return acceptLater();
      }
      accept();
    });
  } catch (...) {
    acceptLater();
  }
}

void HttpServer::Impl::acceptLater() {
  try {
    acceptRetry.expires_after(std::chrono::milliseconds(50));
    acceptRetry.async_wait([this](beast::error_code waited) {
      if (!waited && !closed) accept();
    });
  } catch (const std::exception& e) {
    logQuietly([] { return std::string("http: accepting stopped"); }, e.what());
  }
}

// Runs on the acceptor's strand.
void HttpServer::Impl::admit(tcp::socket socket) {
  std::shared_ptr<Session> session;
  std::shared_ptr<Session> evicted;
  // Sessions looked at are released only after the lock: the last reference
  // going would run a destructor that takes the lock itself.
  std::vector<std::shared_ptr<Session>> looked;
  {
    std::lock_guard lock(sessionsMu);
    if (sessions.size() >= limits.maxConnections) {
      looked.reserve(sessions.size());
      for (auto& [id, weak] : sessions) {
        auto open = weak.lock();
        if (!open) continue;
        looked.push_back(open);
        if (open->claimForEviction()) {
          evicted = std::move(open);
          break;
        }
      }
    }
    if (sessions.size() < limits.maxConnections || evicted) {
      session = std::make_shared<Session>(*this, std::move(socket));
      session->enter(nextSessionId++);
    }
  }
  // Released outside the lock: a session leaves the table when it goes.
  if (evicted) net::post(evicted->executor(), [evicted] { evicted->shutdown(); });
  if (!session) {
    beast::error_code ignored;
    socket.shutdown(tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
    return;
  }
  session->start();
}

HttpServer::HttpServer(const Router& router, const ServerIdentity& identity, LogFn log,
                       ServerLimits limits)
    : impl_(std::make_unique<Impl>(router, identity, std::move(log), limits)) {}

bool HttpServer::waitForHandlers(std::chrono::milliseconds limit) {
  return impl_->workers.waitUntilIdle(limit);
}

HttpServer::~HttpServer() {
  (void)close();
  impl_->workers.join();
}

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
  // A child holding the listener would keep the port after Korvane is gone.
  (void)platform::keepSocketFromChildren(acceptor.native_handle());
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
  // Socket work is light; the routes that block run on the workers.
  constexpr int kIoThreads = 2;
  std::vector<platform::Thread> threads;
  threads.reserve(kIoThreads - 1);
  for (int i = 1; i < kIoThreads; ++i) {
    // Without it this thread serves alone.
    if (auto t = platform::Thread::start([this] { impl_->run(); }))
      threads.push_back(std::move(*t));
  }
  impl_->run();
  for (auto& t : threads) t.join();
  // Handlers may still run in workers; the queued ones are dropped.
  impl_->workers.stop();
  if (impl_->closed) return {};
  return fail("http: server stopped");
}

Status HttpServer::close() {
  if (impl_->closed.exchange(true)) return {};
  net::post(impl_->acceptor.get_executor(), [this] {
    beast::error_code ignored;
    impl_->acceptor.close(ignored);
    impl_->acceptRetry.cancel();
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
  // Requests that wait for a worker lose their connection like the rest.
  impl_->workers.stop();
  return {};
}

}  // namespace korvane::app
