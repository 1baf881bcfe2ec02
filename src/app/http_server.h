// The local HTTP server: one acceptor, a small thread set for the sockets, and a
// thread of its own for every blocking route, so a slow request never holds up
// another. close() drops every connection at once, requests in flight included.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "app/request_guard.h"
#include "app/router.h"
#include "platform/error.h"

namespace korvane::app {

class HttpServer {
 public:
  using LogFn = std::function<void(const std::string&)>;

  HttpServer(const Router& router, const ServerIdentity& identity, LogFn log);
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

  // Serves until close(). Returns nothing after close(), or the error that stopped it.
  Status serve();
  // Stops accepting and closes every open connection. Safe from any thread.
  Status close();

  static constexpr std::chrono::seconds kHeaderReadLimit{5};

 private:
  class Session;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace korvane::app
