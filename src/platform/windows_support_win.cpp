/*
 * Converts text between UTF-8 and UTF-16 and turns system error codes into text or portable
 * conditions. The conversions and the message lookup keep no state, and each call returns a string
 * it owns. Message text is fetched as UTF-16, trimmed, and only then passed through the UTF-8
 * conversion.
 */
#include "platform/windows_support.h"

#include <algorithm>
#include <climits>

namespace korvane::platform::win {

std::wstring toWide(std::string_view utf8) {
  if (utf8.empty()) return {};
  // Paths and URLs never come near INT_MAX; a larger input is cut, not overrun.
  int inLength = static_cast<int>(std::min<std::size_t>(utf8.size(), INT_MAX));
  // The first call only measures, the second fills. Because the input length is explicit, the view
  // needs no terminating zero and the result counts none.
  int length = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), inLength, nullptr, 0);
  std::wstring out(static_cast<std::size_t>(length), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), inLength, out.data(), length);
  return out;
}

std::string toUtf8(std::wstring_view wide) {
  if (wide.empty()) return {};
  int inLength = static_cast<int>(std::min<std::size_t>(wide.size(), INT_MAX));
  int length =
      ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), inLength, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(length), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), inLength, out.data(), length, nullptr, nullptr);
  return out;
}

std::string errorText(DWORD code, HMODULE module) {
  // Inserts are ignored because no arguments are passed: a placeholder such as %1 stays in the
  // text as it is.
  DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS |
                (module ? FORMAT_MESSAGE_FROM_HMODULE : FORMAT_MESSAGE_FROM_SYSTEM);
  wchar_t* buffer = nullptr;
  // With ALLOCATE_BUFFER the function stores a pointer to its own buffer through this argument,
  // hence the cast; that buffer must go back through LocalFree.
  DWORD length =
      ::FormatMessageW(flags, module, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text;
  if (length != 0 && buffer != nullptr) text.assign(buffer, length);
  if (buffer != nullptr) ::LocalFree(buffer);
  // Messages end with ".\r\n"; the error's text is embedded in longer lines.
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ' ||
                           text.back() == L'\t')) {
    text.pop_back();
  }
  // Runs after the line end is gone, since the full stop stands before it: "Access is denied.\r\n"
  // becomes "Access is denied".
  if (!text.empty() && text.back() == L'.') text.pop_back();
  if (text.empty()) return "error " + std::to_string(code);
  return toUtf8(text);
}

// ERROR_PATH_NOT_FOUND (3) compares equal to no_such_file_or_directory, while
// ERROR_SHARING_VIOLATION (32) stays 32 in the system category.
std::error_code errorCause(DWORD code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return std::make_error_code(std::errc::no_such_file_or_directory);
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return std::make_error_code(std::errc::file_exists);
    case ERROR_ACCESS_DENIED: return std::make_error_code(std::errc::permission_denied);
    default: return {static_cast<int>(code), std::system_category()};
  }
}

}  // namespace korvane::platform::win
