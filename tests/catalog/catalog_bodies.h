// Catalog bodies for the catalog tests.
#pragma once

#include <cstddef>
#include <string>

#include "catalog/catalog_download.h"

namespace korvane::catalog::test {

// Sources nothing answers on (a closed loopback port): a test that reads its
// catalog from a cache file can never reach the internet by mistake.
inline CatalogSources unreachableSources() {
  CatalogSources sources;
  sources.urls = {"http://127.0.0.1:1/detectable"};
  sources.timeout = std::chrono::milliseconds(3000);
  return sources;
}

// A JSON array of `count` valid entries with ids 1000000000000000000 + i, each
// with one Windows executable.
inline std::string catalogBody(std::size_t count) {
  std::string body = "[";
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) body += ",";
    const std::string id = std::to_string(1000000000000000000ULL + i);
    body += R"({"id":")" + id + R"(","name":"Game )" + std::to_string(i) +
            R"(","executables":[{"name":"bin/game)" + std::to_string(i) +
            R"(.exe","os":"win32"}]})";
  }
  return body + "]";
}

// `body` padded with trailing white space to exactly `size` bytes.
inline std::string paddedTo(std::string body, std::size_t size) {
  body.resize(size, ' ');
  return body;
}

}  // namespace korvane::catalog::test
