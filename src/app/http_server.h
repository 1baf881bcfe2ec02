// The local HTTP server: one acceptor, a small thread set for the sockets, and a
// bounded pool of workers for the blocking routes, so a slow request never holds
// up another. Everything a client can make it hold is bounded: connections, head
// size, time to send a head and a body, workers and the requests queued for them.
// A worker puts its reply into the socket itself when the socket takes it at once,
// so a request costs no extra wake of a socket thread before the client has it.
// close() drops every connection at once, requests in flight included; serve()
// returns only once no handler runs any more.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app/request_guard.h"
#include "app/router.h"
#include "platform/error.h"

namespace korvane::app {

struct ServerLimits {
  // Time for a client to send the whole body once its head is in; also bounds
  // the time it may take to read the reply.
  std::chrono::milliseconds bodyRead{std::chrono::seconds(30)};
  // Past this, a new connection closes the oldest one that waits on its client,
  // or is itself closed at once when every open one has a request in a worker.
  std::size_t maxConnections = 256;
  // A catalog download holds the catalog lock for up to 52 s and every search
  // and import waits on it. The page keeps at most one catalog load and one
  // import under way per window, so a download ties up two workers per open
  // window: 32 leave room for launch, stop and state even with a dozen windows.
  std::size_t workerThreads = 32;
  // Requests that wait for a worker; past this they get the busy reply. Far
  // above anything the page sends (one request at a time per action), and below
  // the connection cap less the workers, so the busy reply, not the cap, is what
  // a flood of blocking requests meets.
  std::size_t queuedRequests = 128;
};

class HttpServer {
 public:
  using LogFn = std::function<void(const std::string&)>;

  HttpServer(const Router& router, const ServerIdentity& identity, LogFn log,
             ServerLimits limits = {});
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds a loopback TCP listener on "127.0.0.1:<port>".
  Status listen(const std::string& address);
  // listen() on `address`; on failure logs the fallback line and tries any free
  // loopback port, once.
  Status listenLocalWithFallback(const std::string& address);
  // "127.0.0.1:<port>" of the bound listener.
  std::string localAddress() const;
  std::uint16_t localPort() const;

  // Serves until close(). Returns as soon as the connections are gone, without
  // waiting for handlers still running in a worker (a catalog download may take
  // most of a minute): nothing after close(), or the error that stopped it.
  Status serve();
  // After serve(): true once no handler runs any more, false when `limit` passed
  // first. The destructor waits for them in any case.
  bool waitForHandlers(std::chrono::milliseconds limit);
  // Stops accepting, closes every open connection and drops the requests that
  // wait for a worker. Safe from any thread, a handler included.
  Status close();

  static constexpr std::chrono::seconds kHeaderReadLimit{5};
  // A large cookie that another local program set for 127.0.0.1 still fits.
  static constexpr std::size_t kMaxHeadBytes = 64 * 1024;

 private:
  class Session;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace korvane::app
