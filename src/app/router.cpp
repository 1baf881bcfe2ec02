/*
 * Searches the routes in insertion order; a later add may reallocate them and invalidate the
 * pointers find returned.
 */
#include "app/router.h"

namespace korvane::app {

void Router::add(Route route) {
  routes_.push_back(std::move(route));
}

const Route* Router::find(const std::string& path) const {
  const Route* root = nullptr;
  for (const auto& r : routes_) {
    if (r.path == path) return &r;
    if (r.path == "/") root = &r;
  }
  return root;
}

}  // namespace korvane::app
