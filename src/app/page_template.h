// The page with its placeholders: {{Token}}, which receives the access token as
// the content of the "lanceur-token" meta element, and {{Folder}}, which says
// whether Korvane can keep its files in its folder ("korvane-folder").
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace korvane::app {

// What {{Folder}} reads: the page shows a lasting banner for the second.
inline constexpr std::string_view kFolderWritable = "writable";
inline constexpr std::string_view kFolderUnwritable = "unwritable";

class PageTemplate {
 public:
  // Fails unless the text holds {{Token}} exactly once; {{Folder}} at most once.
  static Result<PageTemplate> compile(std::string_view text);
  std::string render(std::string_view token, std::string_view folder = kFolderWritable) const;

 private:
  enum class Slot { Token, Folder };
  // The text before each slot, then the text after the last one.
  std::vector<std::string> pieces_;
  std::vector<Slot> slots_;
};

// Escapes text for an HTML attribute value.
std::string escapeHtmlAttribute(std::string_view text);

}  // namespace korvane::app
