// Any bytes as a request to the local server, read by Beast with the server's
// limits and taken through the server's checks in its order: Host, route, guard,
// body, payload. Only a POST with the exact token and Origin and a decodable body
// reaches an operation.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/buffer.hpp>
#include <boost/beast/http.hpp>

#include "app/http_server.h"
#include "app/request_guard.h"
#include "app/router.h"
#include "core/api.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/payload_json.h"

namespace {

using namespace korvane;
namespace http = boost::beast::http;
namespace net = boost::asio;

constexpr std::string_view kToken = "00112233445566778899aabbccddeeff0011223344556677";

// What the operation behind a guarded route was given, when it was called.
struct Called {
  const app::Request* request = nullptr;
  std::optional<std::string> payload;
};
Called called;
const app::Request* current = nullptr;

const app::ServerIdentity& identity() {
  static const app::ServerIdentity id{std::string(kToken), "127.0.0.1:48722", 48722};
  return id;
}

// The route table's shape: static routes, "/" for everything else, and the
// guarded POST routes, blocking or not.
const app::Router& router() {
  static const app::Router table = [] {
    app::Router r;
    const auto plain = [](std::string path) {
      app::Route route;
      route.path = std::move(path);
      route.handle = [](const app::Request&) { return app::Response{}; };
      return route;
    };
    for (const char* path :
         {"/assets/brand.svg", "/assets/brand.png", "/health", "/", "/api/state"})
      r.add(plain(path));
    const app::ApiOperation record = [](const core::Payload& p) {
      called.request = current;
      called.payload = fuzz::encodePayload(p);
      return core::success("ok");
    };
    for (const char* path :
         {"/api/profiles/save", "/api/games/rename", "/api/catalog/search", "/api/catalog/import",
          "/api/games/add", "/api/games/delete", "/api/launch", "/api/stop-all", "/api/timer"})
      r.add(app::protect(path, record, identity()));
    for (const char* path : {"/api/ui-open", "/api/ui-close", "/api/quit"})
      r.add(app::protectNonBlocking(path, record, identity()));
    return r;
  }();
  return table;
}

// Feeds `in` to the parser until `done` says so; false when the parser stops on
// an error or wants bytes that will never come (the server would time out).
template <class Done>
bool feed(http::request_parser<http::string_body>& parser, std::string_view& in,
          boost::beast::error_code& ec, Done done) {
  while (!done()) {
    const std::size_t used = parser.put(net::buffer(in.data(), in.size()), ec);
    in.remove_prefix(used);
    if (ec == http::error::need_more) ec = {};
    if (ec) return false;
    // All that was sent is in `in`: a parser that takes none of it waits for ever.
    if (used == 0) return false;
  }
  return true;
}

std::string asciiLower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The first value of a header as sent, found here apart from the server's lookup.
std::optional<std::string> firstHeader(const app::Request& request, std::string_view lowerName) {
  for (const auto& [name, value] : request.headers) {
    if (asciiLower(name) == lowerName) return value;
  }
  return std::nullopt;
}

void checkReached(const app::Request& request) {
  FUZZ_CHECK(request.method == "POST", request.method);
  FUZZ_CHECK(firstHeader(request, "x-lanceur-token") == std::string(kToken), request.target);
  FUZZ_CHECK(firstHeader(request, "origin") == "http://127.0.0.1:48722", request.target);
  const std::string host = asciiLower(firstHeader(request, "host").value_or(""));
  FUZZ_CHECK(host == "127.0.0.1:48722" || host == "localhost:48722", host);
  FUZZ_CHECK(!request.bodyTooLarge && request.body.size() <= core::kMaxRequestBody, request.target);
  const auto decoded = core::decodePayload(request.body);
  FUZZ_CHECK(decoded.has_value(), request.body);
  FUZZ_CHECK(called.payload == fuzz::encodePayload(*decoded), request.body);
}

// Runs the route's handler as the server does and checks who got through.
void handle(const app::Route& route, const app::Request& request,
            const std::optional<app::Response>& refusal) {
  called = {};
  if (refusal) {
    FUZZ_CHECK(refusal->status == 403 || refusal->status == 405, request.target);
    return;
  }
  current = &request;
  const app::Response response = route.handle(request);
  current = nullptr;
  if (called.request) {
    FUZZ_CHECK(route.checkHead != nullptr, request.target);
    checkReached(request);
  } else if (route.checkHead) {
    // Through the guard but not to the operation: only an undecodable body.
    FUZZ_CHECK(request.bodyTooLarge || !core::decodePayload(request.body), request.body);
    FUZZ_CHECK(response.status == (request.bodyTooLarge ? 413 : 200), request.target);
    FUZZ_CHECK(response.body == "{\"ok\":false,\"message\":\"Requête invalide.\"}\n",
               response.body);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  http::request_parser<http::string_body> parser;
  parser.header_limit(app::HttpServer::kMaxHeadBytes);
  // The limit is applied once the route is known.
  parser.body_limit(std::numeric_limits<std::uint64_t>::max());
  boost::beast::error_code ec;
  const std::size_t before = in.size();
  if (!feed(parser, in, ec, [&] { return parser.is_header_done(); })) return 0;
  if (before - in.size() > app::HttpServer::kMaxHeadBytes) return 0;  // 431

  const auto& head = parser.get();
  app::Request request;
  request.method = std::string(head.method_string());
  request.target = std::string(head.target());
  request.path = request.target.substr(0, request.target.find('?'));
  for (const auto& field : head) {
    request.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  }
  if (head.count(http::field::host) > 1) return 0;                             // 400
  if (!app::isAllowedHost(request.header("Host"), identity().port)) return 0;  // 403
  const app::Route* route = router().find(request.path);
  FUZZ_CHECK(route != nullptr, request.path);
  std::optional<app::Response> refusal;
  if (route->checkHead) refusal = route->checkHead(request);
  if (!route->readsBody) return handle(*route, request, refusal), 0;

  const auto declared = parser.content_length();
  if (declared && *declared > core::kMaxRequestBody) {
    request.bodyTooLarge = true;
    return handle(*route, request, refusal), 0;
  }
  parser.body_limit(core::kMaxRequestBody);
  parser.eager(true);
  if (!feed(parser, in, ec, [&] { return parser.is_done(); })) {
    if (ec != http::error::body_limit) return 0;  // the connection is dropped
    request.bodyTooLarge = true;
  } else {
    request.body = std::move(parser.get().body());
  }
  handle(*route, request, refusal);
  return 0;
}
