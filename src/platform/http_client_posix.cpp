#include <curl/curl.h>
#include <sys/socket.h>

#include <memory>

#include "platform/http_client.h"

namespace korvane::platform {

namespace {

struct CurlGlobal {
  CurlGlobal() { curl_global_init(CURL_GLOBAL_DEFAULT); }
};

struct Sink {
  CURL* curl;
  HttpResponse* response;
  std::size_t cap;
  int onlyStatus;
  bool skipped = false;
};

std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  std::size_t n = size * count;
  if (sink->onlyStatus != 0) {
    long status = 0;
    curl_easy_getinfo(sink->curl, CURLINFO_RESPONSE_CODE, &status);
    if (status != sink->onlyStatus) {
      sink->skipped = true;
      return 0;  // the body of an unwanted reply is not read
    }
  }
  std::size_t room = sink->cap - sink->response->body.size();
  if (n > room) {
    sink->response->body.append(data, room);
    sink->response->truncated = true;
    return 0;  // stop the transfer: nothing more is wanted
  }
  sink->response->body.append(data, n);
  return n;
}

// libcurl makes its connections without close-on-exec: a dummy started during a
// catalog download would hold one. (Its internal wake-up pair has no such hook;
// the spawn closes that one.)
curl_socket_t openSocket(void*, curlsocktype, curl_sockaddr* address) {
  return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

}  // namespace

Result<HttpResponse> httpGet(const std::string& url, const HttpGetOptions& options) {
  static CurlGlobal global;
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return fail("curl_easy_init failed");

  HttpResponse response;
  Sink sink{curl.get(), &response, options.maxBodyBytes, options.readBodyOnlyForStatus};
  curl_slist* headers = nullptr;
  for (const auto& [name, value] : options.headers) {
    headers = curl_slist_append(headers, (name + ": " + value).c_str());
  }
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headerList(headers,
                                                                         curl_slist_free_all);
  char errorText[CURL_ERROR_SIZE] = {};

  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_OPENSOCKETFUNCTION, openSocket);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(options.timeout.count()));
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headerList.get());
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorText);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  // Redirects are answers like any other, as on Windows: the address asked for
  // is the only party spoken to.
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  // The defaults, spelled out: the peer's certificate and name are checked against
  // the system's store (ca-certificates).
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  // Proxies from the environment must not see loopback traffic.
  curl_easy_setopt(c, CURLOPT_NOPROXY, "127.0.0.1,localhost");

  CURLcode rc = curl_easy_perform(c);
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  response.status = static_cast<int>(status);

  if (rc == CURLE_OK) return response;
  if (rc == CURLE_WRITE_ERROR && (response.truncated || sink.skipped)) return response;
  if (status != 0 &&
      (rc == CURLE_OPERATION_TIMEDOUT || rc == CURLE_RECV_ERROR || rc == CURLE_PARTIAL_FILE)) {
    // The headers came; only the body was cut short.
    response.interrupted = true;
    return response;
  }
  std::string text = errorText[0] ? errorText : curl_easy_strerror(rc);
  return fail("GET " + url + ": " + text);
}

}  // namespace korvane::platform
