// A plain HTTP(S) GET with a total time limit and a cap on the body that is kept.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "platform/error.h"

namespace korvane::platform {

struct HttpGetOptions {
  // Covers connecting, sending, the headers and the body.
  std::chrono::milliseconds timeout{10000};
  // At most this many body bytes are read; the rest is not waited for.
  std::size_t maxBodyBytes = 1 << 20;
  // When not 0, the body of a reply with any other status is left unread.
  int readBodyOnlyForStatus = 0;
  std::vector<std::pair<std::string, std::string>> headers;
};

struct HttpResponse {
  int status = 0;
  std::string body;
  // True when the server sent more than maxBodyBytes.
  bool truncated = false;
  // True when the body ended early: a read error, a closed connection or the
  // time limit after the headers.
  bool interrupted = false;
};

// Fails only when the exchange itself fails (address, connection, TLS, time limit
// before the headers). HTTPS certificates are checked against the system's store.
Result<HttpResponse> httpGet(const std::string& url, const HttpGetOptions& options);

}  // namespace korvane::platform
