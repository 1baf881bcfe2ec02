// A small blocking HTTP/1.1 client for tests, speaking to 127.0.0.1 only.
#pragma once

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <chrono>
#include <cstdint>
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
};

inline HttpReply httpCall(std::uint16_t port, const HttpCall& call,
                          std::chrono::seconds limit = std::chrono::seconds(20)) {
  namespace net = boost::asio;
  namespace beast = boost::beast;
  namespace http = beast::http;
  HttpReply out;
  try {
    net::io_context ioc;
    beast::tcp_stream stream(ioc);
    stream.expires_after(limit);
    stream.connect(net::ip::tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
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
    if (!call.body.empty() || call.method == "POST") req.prepare_payload();
    req.keep_alive(false);
    http::write(stream, req);
    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    parser.body_limit(64 << 20);
    parser.skip(call.method == "HEAD");
    http::read(stream, buffer, parser);
    auto& res = parser.get();
    out.status = static_cast<int>(res.result_int());
    for (const auto& f : res) out.headers[std::string(f.name_string())] = std::string(f.value());
    out.body = res.body();
  } catch (const std::exception&) {
    out.status = 0;
  }
  return out;
}

inline HttpReply httpGet(std::uint16_t port, const std::string& target) {
  HttpCall call;
  call.target = target;
  return httpCall(port, call);
}

}  // namespace korvane::test
