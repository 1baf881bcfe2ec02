/*
 * Splits the page once at its placeholder, then builds each page by joining the halves around the
 * escaped token.
 */
#include "app/page_template.h"

namespace korvane::app {

namespace {
constexpr std::string_view kPlaceholder = "{{Token}}";
}

Result<PageTemplate> PageTemplate::compile(std::string_view text) {
  auto at = text.find(kPlaceholder);
  // The second search starts one past the first match, so a page with two placeholders is refused
  // like one with none.
  if (at == std::string_view::npos || text.find(kPlaceholder, at + 1) != std::string_view::npos) {
    return fail("page template: expected exactly one {{Token}}");
  }
  PageTemplate page;
  page.before_ = std::string(text.substr(0, at));
  page.after_ = std::string(text.substr(at + kPlaceholder.size()));
  return page;
}

std::string PageTemplate::render(std::string_view token) const {
  return before_ + escapeHtmlAttribute(token) + after_;
}

std::string escapeHtmlAttribute(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // A single pass over the input keeps the added ampersands from being escaped again.
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&#34;"; break;
      case '\'': out += "&#39;"; break;
      case '\0': out += "\xEF\xBF\xBD"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

}  // namespace korvane::app
