#include <windows.h>
// winhttp.h needs the Windows types first.
#include <winhttp.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>
#include <cwchar>
#include <optional>
#include <vector>

#include "platform/http_client.h"
#include "platform/windows_support.h"

namespace korvane::platform {

namespace {

using Clock = std::chrono::steady_clock;

class InternetHandle {
 public:
  explicit InternetHandle(HINTERNET h = nullptr) : handle_(h) {}
  ~InternetHandle() {
    if (handle_ != nullptr) ::WinHttpCloseHandle(handle_);
  }
  InternetHandle(const InternetHandle&) = delete;
  InternetHandle& operator=(const InternetHandle&) = delete;
  HINTERNET get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr; }

 private:
  HINTERNET handle_;
};

std::string winHttpErrorText(DWORD code) {
  // WinHTTP's own codes (12000 and up) live in winhttp.dll's message table.
  HMODULE module = code >= WINHTTP_ERROR_BASE && code <= WINHTTP_ERROR_LAST
                       ? ::GetModuleHandleW(L"winhttp.dll")
                       : nullptr;
  std::string text = win::errorText(code, module);
  if (text.rfind("error ", 0) == 0) return "WinHTTP error " + std::to_string(code);
  return text + " (" + std::to_string(code) + ")";
}

bool isLoopbackHost(std::wstring_view host) {
  return host == L"127.0.0.1" || host == L"localhost" || host == L"[::1]" || host == L"::1";
}

// Splits one total time limit over WinHTTP's per-step limits: before each step
// every limit is set to what is left of the whole.
class Deadline {
 public:
  explicit Deadline(std::chrono::milliseconds total) : end_(Clock::now() + total) {}

  // Milliseconds left, at least 1 (WinHTTP reads 0 as "no limit"); 0 once passed.
  int remaining() const {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end_ - Clock::now()).count();
    if (left <= 0) return 0;
    return static_cast<int>(std::min<long long>(left, INT_MAX));
  }

  bool apply(HINTERNET request) const {
    int left = remaining();
    if (left == 0) return false;
    ::WinHttpSetTimeouts(request, left, left, left, left);
    DWORD value = static_cast<DWORD>(left);
    // The wait for the whole header block has a limit of its own (90 s by default).
    ::WinHttpSetOption(request, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &value, sizeof value);
    return true;
  }

 private:
  Clock::time_point end_;
};

HINTERNET openSession(bool loopback, const wchar_t* agent) {
  if (loopback) {
    // Proxies must not see loopback traffic.
    return ::WinHttpOpen(agent, WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                         WINHTTP_NO_PROXY_BYPASS, 0);
  }
  // Automatic proxy (Windows 8.1 and later) follows the user's settings;
  // older systems only know the machine-wide default.
  HINTERNET session = ::WinHttpOpen(agent, WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY,
                                    WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
  if (session != nullptr) return session;
  return ::WinHttpOpen(agent, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                       WINHTTP_NO_PROXY_BYPASS, 0);
}

// The declared length of the body, when the reply gives one.
std::optional<unsigned long long> contentLength(HINTERNET request) {
  wchar_t text[32] = {};
  DWORD size = sizeof text;
  if (!::WinHttpQueryHeaders(request, WINHTTP_QUERY_CONTENT_LENGTH, WINHTTP_HEADER_NAME_BY_INDEX,
                             text, &size, WINHTTP_NO_HEADER_INDEX)) {
    return std::nullopt;
  }
  wchar_t* end = nullptr;
  unsigned long long value = std::wcstoull(text, &end, 10);
  if (end == text || *end != L'\0') return std::nullopt;
  return value;
}

// Reads the body into `response` until its end, the cap, an error or the deadline.
void readBody(HINTERNET request, const Deadline& deadline, std::size_t cap,
              HttpResponse& response) {
  std::vector<char> buffer(64 * 1024);
  const auto declared = contentLength(request);
  for (;;) {
    if (!deadline.apply(request)) {
      response.interrupted = true;
      return;
    }
    std::size_t room = cap - response.body.size();
    // Past the cap one byte more is enough to know that more was sent.
    DWORD want = static_cast<DWORD>(std::min(buffer.size(), room + 1));
    DWORD got = 0;
    if (!::WinHttpReadData(request, buffer.data(), want, &got)) {
      response.interrupted = true;
      return;
    }
    if (got == 0) {
      // A connection closed before the declared length is a cut, not an end.
      if (declared && response.body.size() < *declared) response.interrupted = true;
      return;
    }
    if (got > room) {
      response.body.append(buffer.data(), room);
      response.truncated = true;
      return;
    }
    response.body.append(buffer.data(), got);
  }
}

}  // namespace

Result<HttpResponse> httpGet(const std::string& url, const HttpGetOptions& options) {
  Deadline deadline(options.timeout);
  auto failWith = [&url](DWORD code) { return fail("GET " + url + ": " + winHttpErrorText(code)); };

  std::wstring wideUrl = win::toWide(url);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof(parts);
  parts.dwSchemeLength = static_cast<DWORD>(-1);
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  parts.dwUrlPathLength = static_cast<DWORD>(-1);
  parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (wideUrl.empty() || !::WinHttpCrackUrl(wideUrl.c_str(), 0, 0, &parts)) {
    return failWith(wideUrl.empty() ? ERROR_WINHTTP_INVALID_URL : ::GetLastError());
  }
  if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS) {
    return failWith(ERROR_WINHTTP_UNRECOGNIZED_SCHEME);
  }
  std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
  std::wstring target(parts.lpszUrlPath, parts.dwUrlPathLength);
  target.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  if (target.empty()) target = L"/";

  // WinHTTP sends the session's agent as User-Agent; a second one from the header
  // list would make two.
  std::wstring agent = L"Korvane";
  std::wstring headers;
  for (const auto& [name, value] : options.headers) {
    if (::_stricmp(name.c_str(), "User-Agent") == 0) {
      agent = win::toWide(value);
      continue;
    }
    headers += win::toWide(name) + L": " + win::toWide(value) + L"\r\n";
  }

  InternetHandle session(openSession(isLoopbackHost(host), agent.c_str()));
  if (!session) return failWith(::GetLastError());
  InternetHandle connection(::WinHttpConnect(session.get(), host.c_str(), parts.nPort, 0));
  if (!connection) return failWith(::GetLastError());
  DWORD requestFlags = parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0;
  InternetHandle request(::WinHttpOpenRequest(connection.get(), L"GET", target.c_str(), nullptr,
                                              WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                              requestFlags));
  if (!request) return failWith(::GetLastError());

  // Redirects are answers like any other, as on the other platforms.
  DWORD redirects = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
  ::WinHttpSetOption(request.get(), WINHTTP_OPTION_REDIRECT_POLICY, &redirects, sizeof redirects);

  if (!deadline.apply(request.get())) return failWith(ERROR_WINHTTP_TIMEOUT);
  if (!::WinHttpSendRequest(request.get(),
                            headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(),
                            static_cast<DWORD>(headers.size()), WINHTTP_NO_REQUEST_DATA, 0, 0, 0)) {
    return failWith(::GetLastError());
  }
  if (!deadline.apply(request.get())) return failWith(ERROR_WINHTTP_TIMEOUT);
  if (!::WinHttpReceiveResponse(request.get(), nullptr)) return failWith(::GetLastError());

  HttpResponse response;
  DWORD status = 0;
  DWORD size = sizeof status;
  if (!::WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &size,
                             WINHTTP_NO_HEADER_INDEX)) {
    return failWith(::GetLastError());
  }
  response.status = static_cast<int>(status);
  if (options.readBodyOnlyForStatus != 0 && response.status != options.readBodyOnlyForStatus) {
    return response;  // closed unread
  }
  readBody(request.get(), deadline, options.maxBodyBytes, response);
  return response;
}

}  // namespace korvane::platform
