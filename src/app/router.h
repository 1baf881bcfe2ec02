// Exact-path routing, and prefix routes for families of paths ("/icons/").
// "/" takes every request that no other route takes.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/http_types.h"

namespace korvane::app {

struct Route {
  std::string path;
  // The route takes every path that begins with `path`; an exact route of the
  // same path goes first.
  bool prefix = false;
  // Runs on the request head before the body is read; a reply here ends the
  // request (the guard's 405 and 403).
  std::function<std::optional<Response>(const Request&)> checkHead;
  // The body is read (up to the 1 MiB limit) only for routes that use it.
  bool readsBody = false;
  // Blocking routes run on the server's worker pool so that they never hold up
  // others. A route that only takes a short lock can stay on the socket threads,
  // where a pool full of waiting requests never delays it.
  bool blocking = false;
  std::function<Response(const Request&)> handle;
};

class Router {
 public:
  void add(Route route);
  // The route for `path`: the exact match, else the longest prefix route, else
  // "/", else none.
  const Route* find(const std::string& path) const;

 private:
  std::vector<Route> routes_;
};

}  // namespace korvane::app
