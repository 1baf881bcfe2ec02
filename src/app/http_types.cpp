/*
 * Finds and sets headers by name without regard to letter case, and builds the plain-text error
 * reply through the same setter.
 */
#include "app/http_types.h"

#include <algorithm>
#include <cctype>

namespace korvane::app {

namespace {
bool equalsAsciiFold(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}
}  // namespace

std::optional<std::string> Request::header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    // An empty value still counts as present; nullopt means that no name matched.
    if (equalsAsciiFold(n, name)) return v;
  }
  return std::nullopt;
}

void Response::setHeader(std::string name, std::string value) {
  for (auto& [n, v] : headers) {
    // Setting "content-type" over "Content-Type" changes the value alone; the first spelling and
    // its position stay.
    if (equalsAsciiFold(n, name)) {
      v = std::move(value);
      return;
    }
  }
  headers.emplace_back(std::move(name), std::move(value));
}

Response plainTextError(int status, std::string_view text) {
  Response r;
  r.status = status;
  r.setHeader("Content-Type", "text/plain; charset=utf-8");
  r.setHeader("X-Content-Type-Options", "nosniff");
  r.body = std::string(text) + "\n";
  return r;
}

}  // namespace korvane::app
