#include "app/page_template.h"

#include <algorithm>

namespace korvane::app {

namespace {
constexpr std::string_view kTokenPlaceholder = "{{Token}}";
constexpr std::string_view kFolderPlaceholder = "{{Folder}}";

std::size_t occurrences(std::string_view text, std::string_view placeholder) {
  std::size_t n = 0;
  for (auto at = text.find(placeholder); at != std::string_view::npos;
       at = text.find(placeholder, at + 1))
    ++n;
  return n;
}
}  // namespace

Result<PageTemplate> PageTemplate::compile(std::string_view text) {
  if (occurrences(text, kTokenPlaceholder) != 1) {
    return fail("page template: expected exactly one {{Token}}");
  }
  if (occurrences(text, kFolderPlaceholder) > 1) {
    return fail("page template: expected at most one {{Folder}}");
  }
  PageTemplate page;
  for (;;) {
    const auto token = text.find(kTokenPlaceholder);
    const auto folder = text.find(kFolderPlaceholder);
    const auto at = std::min(token, folder);
    if (at == std::string_view::npos) break;
    const bool isToken = at == token;
    page.pieces_.emplace_back(text.substr(0, at));
    page.slots_.push_back(isToken ? Slot::Token : Slot::Folder);
    text.remove_prefix(at + (isToken ? kTokenPlaceholder : kFolderPlaceholder).size());
  }
  page.pieces_.emplace_back(text);
  return page;
}

std::string PageTemplate::render(std::string_view token, std::string_view folder) const {
  std::string out = pieces_.empty() ? std::string() : pieces_.front();
  for (std::size_t i = 0; i < slots_.size(); ++i) {
    out += escapeHtmlAttribute(slots_[i] == Slot::Token ? token : folder);
    out += pieces_[i + 1];
  }
  return out;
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
