#pragma once
// One HTTP client for both server requests: WinHTTP on Windows (the system's TLS and
// trusted roots), libcurl elsewhere. The body of an answer is read piece by piece, so a
// huge or endless answer is never held whole and the overall time-out still applies.
#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvid::platform {

struct HttpSettings {
  std::string user_agent;
  std::chrono::milliseconds connect_timeout{0};
  std::chrono::milliseconds overall_timeout{0};  // connect, send, wait and read together
  int max_redirects = 0;
};

struct HttpRequest {
  std::string method;  // "GET" or "POST"
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

enum class HttpErrorKind {
  bad_url,
  unknown_scheme,
  dns_failed,
  connection_failed,  // TLS failures and the connect time-out included
  too_many_redirects,
  bad_status,
  bad_header,
  network_error,  // a broken stream and the overall time-out
};

struct HttpError {
  std::string url;
  HttpErrorKind kind = HttpErrorKind::network_error;
  std::string detail;       // the client's own text, may be empty
  std::string system_text;  // the operating system's text, may be empty
};

// "{url}: {Kind}[: detail][: system text]".
std::string describe_http_error(const HttpError& error);

// Checks the URL's shape before any client sees it, so both builds agree on what is a
// bad URL and what is a foreign scheme: nothing when it is a usable http(s) URL.
std::optional<HttpError> check_url(std::string_view url);

// The absolute URL a Location header points to, seen from `base` (absolute,
// scheme-relative, host-relative or path-relative forms).
std::string resolve_redirect(std::string_view base, std::string_view location);

class HttpResponse {
 public:
  virtual ~HttpResponse() = default;
  virtual int status() const = 0;
  virtual const std::string& first_url() const = 0;
  virtual const std::string& final_url() const = 0;  // after redirects
  // The next piece of the body; an empty piece at its end.
  virtual std::expected<std::string_view, HttpError> read_some() = 0;
};

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  // Sends the request, follows redirects and returns once the final answer's status and
  // headers are in.
  virtual std::expected<std::unique_ptr<HttpResponse>, HttpError> send(const HttpRequest& request,
                                                                       const HttpSettings& settings) const = 0;
};

// The build's real client (WinHTTP or libcurl); lives for the whole process.
const HttpClient& system_http_client();

}  // namespace corvid::platform
