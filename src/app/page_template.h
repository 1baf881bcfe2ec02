// The page with its one placeholder, {{Token}}, which receives the access token
// as the content of the "lanceur-token" meta element.
#pragma once

#include <string>
#include <string_view>

#include "platform/error.h"

namespace korvane::app {

class PageTemplate {
 public:
  // Fails unless the text holds the placeholder exactly once.
  static Result<PageTemplate> compile(std::string_view text);
  std::string render(std::string_view token) const;

 private:
  std::string before_;
  std::string after_;
};

// Escapes text for an HTML attribute value.
std::string escapeHtmlAttribute(std::string_view text);

}  // namespace korvane::app
