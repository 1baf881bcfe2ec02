#include "app/router.h"

namespace korvane::app {

void Router::add(Route route) {
  routes_.push_back(std::move(route));
}

const Route* Router::find(const std::string& path) const {
  const Route* root = nullptr;
  const Route* family = nullptr;
  for (const auto& r : routes_) {
    if (r.path == path && !r.prefix) return &r;
    if (r.prefix && path.starts_with(r.path) &&
        (family == nullptr || r.path.size() > family->path.size())) {
      family = &r;
    }
    if (r.path == "/" && !r.prefix) root = &r;
  }
  return family != nullptr ? family : root;
}

}  // namespace korvane::app
