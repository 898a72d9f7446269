// WinHTTP behind the HTTP client: the system's TLS and trusted roots, no proxy.
// Redirects are followed here rather than by WinHTTP, so that the first and the final
// URL are known and the count is ours; the 30-second bound is enforced across every
// phase by giving each blocking call only the time that is left.
#include <chrono>
#include <fmt/format.h>

#include "platform/files.hpp"
#include "platform/http.hpp"
#include "platform/win32/win.hpp"
// After windows.h, which it needs.
#include <winhttp.h>

namespace corvid::platform {
namespace {

using Clock = std::chrono::steady_clock;

struct CloseInternetHandle {
  static bool valid(HINTERNET h) { return h != nullptr; }
  void operator()(HINTERNET h) const { WinHttpCloseHandle(h); }
};
using InternetHandle = win32::Owned<HINTERNET, CloseInternetHandle>;

// The system's text for a WinHTTP or Windows error number, with " (os error N)".
std::string error_text(DWORD code) {
  const std::string text = win32::system_message(code, GetModuleHandleW(L"winhttp.dll"));
  if (text.empty()) return fmt::format("os error {}", code);
  return fmt::format("{} (os error {})", text, code);
}

enum class Phase { connect_and_send, receive };

HttpErrorKind kind_of(DWORD code, Phase phase) {
  switch (code) {
    case ERROR_WINHTTP_NAME_NOT_RESOLVED: return HttpErrorKind::dns_failed;
    case ERROR_WINHTTP_CANNOT_CONNECT:
    case ERROR_WINHTTP_SECURE_FAILURE:
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
    case ERROR_WINHTTP_SECURE_INVALID_CERT:
    case ERROR_WINHTTP_SECURE_INVALID_CA:
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
    case ERROR_WINHTTP_SECURE_CERT_REVOKED:
    case ERROR_WINHTTP_SECURE_CERT_REV_FAILED:
    case ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE:
    case ERROR_WINHTTP_CLIENT_AUTH_CERT_NEEDED: return HttpErrorKind::connection_failed;
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE: return HttpErrorKind::bad_status;
    case ERROR_WINHTTP_HEADER_NOT_FOUND: return HttpErrorKind::bad_header;
    case ERROR_WINHTTP_UNRECOGNIZED_SCHEME: return HttpErrorKind::unknown_scheme;
    case ERROR_WINHTTP_INVALID_URL: return HttpErrorKind::bad_url;
    case ERROR_WINHTTP_TIMEOUT:
    case WSAETIMEDOUT:  // Wine reports a receive time-out this way
      return phase == Phase::connect_and_send ? HttpErrorKind::connection_failed : HttpErrorKind::network_error;
    default: return phase == Phase::connect_and_send ? HttpErrorKind::connection_failed : HttpErrorKind::network_error;
  }
}

HttpError failure(const std::string& url, DWORD code, Phase phase) {
  return HttpError{url, kind_of(code, phase), {}, error_text(code)};
}

HttpError timed_out(const std::string& url) {
  return HttpError{url, HttpErrorKind::network_error, "operation timed out", {}};
}

// Milliseconds left before the deadline, for a WinHTTP time-out (at least 1).
int remaining_ms(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left < 1 ? 1 : static_cast<int>(left);
}

bool is_redirect(DWORD status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::optional<std::wstring> query_location(HINTERNET request) {
  DWORD size = 0;
  WinHttpQueryHeaders(request, WINHTTP_QUERY_LOCATION, WINHTTP_HEADER_NAME_BY_INDEX, nullptr, &size,
                      WINHTTP_NO_HEADER_INDEX);
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return std::nullopt;
  std::wstring location(size / sizeof(wchar_t) + 1, L'\0');
  if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_LOCATION, WINHTTP_HEADER_NAME_BY_INDEX, location.data(), &size,
                           WINHTTP_NO_HEADER_INDEX)) {
    return std::nullopt;
  }
  location.resize(size / sizeof(wchar_t));
  return location;
}

class WinHttpResponse final : public HttpResponse {
 public:
  WinHttpResponse(InternetHandle session, InternetHandle connection, InternetHandle request, int status,
                  std::string first_url, std::string final_url, Clock::time_point deadline)
      : session_(std::move(session)),
        connection_(std::move(connection)),
        request_(std::move(request)),
        status_(status),
        first_url_(std::move(first_url)),
        final_url_(std::move(final_url)),
        deadline_(deadline) {}

  int status() const override { return status_; }
  const std::string& first_url() const override { return first_url_; }
  const std::string& final_url() const override { return final_url_; }

  std::expected<std::string_view, HttpError> read_some() override {
    if (Clock::now() >= deadline_) return std::unexpected(timed_out(final_url_));
    DWORD timeout = static_cast<DWORD>(remaining_ms(deadline_));
    WinHttpSetOption(request_.get(), WINHTTP_OPTION_RECEIVE_TIMEOUT, &timeout, sizeof timeout);
    DWORD available = 0;
    if (!WinHttpQueryDataAvailable(request_.get(), &available)) {
      return std::unexpected(failure(final_url_, GetLastError(), Phase::receive));
    }
    if (available == 0) return std::string_view();
    buffer_.resize(std::min<DWORD>(available, 64 * 1024));
    DWORD read = 0;
    if (!WinHttpReadData(request_.get(), buffer_.data(), static_cast<DWORD>(buffer_.size()), &read)) {
      return std::unexpected(failure(final_url_, GetLastError(), Phase::receive));
    }
    if (Clock::now() >= deadline_) return std::unexpected(timed_out(final_url_));
    return std::string_view(buffer_.data(), read);
  }

 private:
  InternetHandle session_;
  InternetHandle connection_;
  InternetHandle request_;
  int status_;
  std::string first_url_;
  std::string final_url_;
  Clock::time_point deadline_;
  std::string buffer_;
};

class WinHttpClient final : public HttpClient {
 public:
  std::expected<std::unique_ptr<HttpResponse>, HttpError> send(const HttpRequest& original,
                                                               const HttpSettings& settings) const override {
    const Clock::time_point deadline = Clock::now() + settings.overall_timeout;
    std::string url = original.url;
    std::string method = original.method;
    bool send_body = true;
    for (int redirects = 0;; ++redirects) {
      if (auto bad = check_url(url)) return std::unexpected(*bad);
      std::wstring wide_url = win32::widen(url);
      URL_COMPONENTS parts{};
      parts.dwStructSize = sizeof parts;
      parts.dwSchemeLength = parts.dwHostNameLength = parts.dwUrlPathLength = parts.dwExtraInfoLength = static_cast<DWORD>(-1);
      if (!WinHttpCrackUrl(wide_url.c_str(), static_cast<DWORD>(wide_url.size()), 0, &parts)) {
        const DWORD code = GetLastError();
        const HttpErrorKind kind =
            code == ERROR_WINHTTP_UNRECOGNIZED_SCHEME ? HttpErrorKind::unknown_scheme : HttpErrorKind::bad_url;
        return std::unexpected(HttpError{url, kind, {}, error_text(code)});
      }
      if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS) {
        return std::unexpected(HttpError{url, HttpErrorKind::unknown_scheme, {}, {}});
      }
      const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
      std::wstring path(parts.lpszUrlPath, parts.dwUrlPathLength);
      path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
      if (path.empty()) path = L"/";

      InternetHandle session(WinHttpOpen(win32::widen(settings.user_agent).c_str(), WINHTTP_ACCESS_TYPE_NO_PROXY,
                                         WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
      if (!session) return std::unexpected(failure(url, GetLastError(), Phase::connect_and_send));
      const int left = remaining_ms(deadline);
      const int connect = std::min<int>(left, static_cast<int>(settings.connect_timeout.count()));
      WinHttpSetTimeouts(session.get(), left, connect, left, left);

      InternetHandle connection(WinHttpConnect(session.get(), host.c_str(), parts.nPort, 0));
      if (!connection) return std::unexpected(failure(url, GetLastError(), Phase::connect_and_send));
      const DWORD flags = parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0;
      InternetHandle request(WinHttpOpenRequest(connection.get(), win32::widen(method).c_str(), path.c_str(), nullptr,
                                                WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, flags));
      if (!request) return std::unexpected(failure(url, GetLastError(), Phase::connect_and_send));
      DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
      WinHttpSetOption(request.get(), WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof never);
      // Without this a server that accepts and then stays silent is never timed out.
      DWORD wait = static_cast<DWORD>(left);
      WinHttpSetOption(request.get(), WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &wait, sizeof wait);

      std::wstring headers;
      if (send_body) {
        for (const auto& [name, value] : original.headers) headers += win32::widen(name + ": " + value + "\r\n");
      }
      const std::string& body = original.body;
      const DWORD body_size = send_body ? static_cast<DWORD>(body.size()) : 0;
      if (!WinHttpSendRequest(request.get(), headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(),
                              headers.empty() ? 0 : static_cast<DWORD>(-1),
                              body_size > 0 ? const_cast<char*>(body.data()) : WINHTTP_NO_REQUEST_DATA, body_size,
                              body_size, 0)) {
        return std::unexpected(failure(url, GetLastError(), Phase::connect_and_send));
      }
      if (!WinHttpReceiveResponse(request.get(), nullptr)) {
        return std::unexpected(failure(url, GetLastError(), Phase::receive));
      }
      if (Clock::now() >= deadline) return std::unexpected(timed_out(url));
      DWORD status = 0;
      DWORD status_size = sizeof status;
      if (!WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                               WINHTTP_HEADER_NAME_BY_INDEX, &status, &status_size, WINHTTP_NO_HEADER_INDEX)) {
        return std::unexpected(HttpError{url, HttpErrorKind::bad_status, {}, error_text(GetLastError())});
      }
      const auto location = is_redirect(status) ? query_location(request.get()) : std::nullopt;
      if (!location) {
        return std::make_unique<WinHttpResponse>(std::move(session), std::move(connection), std::move(request),
                                                 static_cast<int>(status), original.url, url, deadline);
      }
      if (redirects >= settings.max_redirects) {
        return std::unexpected(HttpError{url, HttpErrorKind::too_many_redirects, {}, {}});
      }
      // As browsers do: 303, and 301/302 after a POST, continue as a GET without the body.
      if (status == 303 || ((status == 301 || status == 302) && method == "POST")) {
        method = "GET";
        send_body = false;
      }
      url = resolve_redirect(url, win32::narrow(*location));
    }
  }
};

}  // namespace

const HttpClient& system_http_client() {
  static const WinHttpClient client;
  return client;
}

}  // namespace corvid::platform
