// The request and reply as the routes see them, independent of the server library.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvane::app {

struct Request {
  std::string method;  // exactly as sent, letter case included
  std::string target;  // path and query
  std::string path;    // target up to the "?"
  std::vector<std::pair<std::string, std::string>> headers;  // in arrival order
  std::string body;
  bool bodyTooLarge = false;

  // First value of the header named `name` (compared without regard to case).
  std::optional<std::string> header(std::string_view name) const;
};

struct Response {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  void setHeader(std::string name, std::string value);
};

// The standard error reply: the status, a plain-text type and `text` plus a line end.
Response plainTextError(int status, std::string_view text);

}  // namespace korvane::app
