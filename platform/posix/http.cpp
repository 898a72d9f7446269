// libcurl behind the HTTP client. The transfer runs on the multi interface, driven from
// read_some(), so the caller pulls the body at its own pace: the write callback pauses
// the transfer while a piece is waiting, which keeps at most one piece in memory.
#include <curl/curl.h>

#include <cstring>
#include <mutex>

#include "core/text.hpp"
#include "platform/http.hpp"

namespace corvid::platform {
namespace {

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool starts_with_ci(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    if (c != prefix[i]) return false;
  }
  return true;
}

class CurlResponse final : public HttpResponse {
 public:
  CurlResponse(std::string url, const HttpRequest& request) : first_url_(std::move(url)), body_(request.body) {}

  ~CurlResponse() override {
    if (multi_ != nullptr && easy_ != nullptr) curl_multi_remove_handle(multi_, easy_);
    if (easy_ != nullptr) curl_easy_cleanup(easy_);
    if (multi_ != nullptr) curl_multi_cleanup(multi_);
    if (headers_ != nullptr) curl_slist_free_all(headers_);
  }

  std::expected<void, HttpError> start(const HttpRequest& request, const HttpSettings& settings) {
    easy_ = curl_easy_init();
    multi_ = curl_multi_init();
    if (easy_ == nullptr || multi_ == nullptr) return std::unexpected(failure(HttpErrorKind::network_error, "curl_easy_init"));
    curl_easy_setopt(easy_, CURLOPT_URL, first_url_.c_str());
    curl_easy_setopt(easy_, CURLOPT_USERAGENT, settings.user_agent.c_str());
    curl_easy_setopt(easy_, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings.connect_timeout.count()));
    curl_easy_setopt(easy_, CURLOPT_TIMEOUT_MS, static_cast<long>(settings.overall_timeout.count()));
    curl_easy_setopt(easy_, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy_, CURLOPT_MAXREDIRS, static_cast<long>(settings.max_redirects));
    curl_easy_setopt(easy_, CURLOPT_PROXY, "");
    curl_easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy_, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // Certificate and host name are always verified; no setting turns this off.
    curl_easy_setopt(easy_, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy_, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy_, CURLOPT_ERRORBUFFER, error_buffer_);
    curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &CurlResponse::on_body);
    curl_easy_setopt(easy_, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &CurlResponse::on_header);
    curl_easy_setopt(easy_, CURLOPT_HEADERDATA, this);
    for (const auto& [name, value] : request.headers) headers_ = curl_slist_append(headers_, (name + ": " + value).c_str());
    // No "Expect: 100-continue" round trip before the body.
    headers_ = curl_slist_append(headers_, "Expect:");
    curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, headers_);
    if (request.method == "POST") {
      curl_easy_setopt(easy_, CURLOPT_POST, 1L);
      curl_easy_setopt(easy_, CURLOPT_POSTFIELDS, body_.data());
      curl_easy_setopt(easy_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body_.size()));
    } else {
      curl_easy_setopt(easy_, CURLOPT_HTTPGET, 1L);
    }
    curl_multi_add_handle(multi_, easy_);
    // Run until the final answer's headers are complete (or the transfer ends).
    while (!headers_done_ && !finished_) {
      if (auto ok = step(); !ok) return ok;
    }
    if (finished_ && result_ != CURLE_OK) return std::unexpected(transfer_error());
    long code = 0;
    curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &code);
    status_ = static_cast<int>(code);
    char* effective = nullptr;
    curl_easy_getinfo(easy_, CURLINFO_EFFECTIVE_URL, &effective);
    final_url_ = effective != nullptr ? effective : first_url_;
    return {};
  }

  int status() const override { return status_; }
  const std::string& first_url() const override { return first_url_; }
  const std::string& final_url() const override { return final_url_; }

  std::expected<std::string_view, HttpError> read_some() override {
    delivered_.clear();
    if (!pending_.empty()) {
      delivered_.swap(pending_);
      resume();
      return std::string_view(delivered_);
    }
    while (pending_.empty() && !finished_) {
      if (auto ok = step(); !ok) return std::unexpected(ok.error());
    }
    if (!pending_.empty()) {
      delivered_.swap(pending_);
      resume();
      return std::string_view(delivered_);
    }
    if (result_ != CURLE_OK) return std::unexpected(transfer_error());
    return std::string_view();
  }

 private:
  static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* self_ptr) {
    auto* self = static_cast<CurlResponse*>(self_ptr);
    const std::size_t bytes = size * count;
    self->headers_done_ = true;
    if (!self->pending_.empty()) {
      // The caller has not taken the last piece yet: hold the transfer until it does.
      self->paused_ = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    self->pending_.assign(data, bytes);
    return bytes;
  }

  static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* self_ptr) {
    auto* self = static_cast<CurlResponse*>(self_ptr);
    const std::string_view line(data, size * count);
    if (starts_with_ci(line, "http/")) {
      self->saw_location_ = false;
    } else if (starts_with_ci(line, "location:")) {
      self->saw_location_ = true;
    } else if (line == "\r\n" || line == "\n") {
      long code = 0;
      curl_easy_getinfo(self->easy_, CURLINFO_RESPONSE_CODE, &code);
      const bool will_follow = code >= 300 && code < 400 && self->saw_location_;
      // Informational answers and redirects that are followed are not the final answer.
      if (code >= 200 && !will_follow) self->headers_done_ = true;
    }
    return size * count;
  }

  void resume() {
    if (paused_) {
      paused_ = false;
      curl_easy_pause(easy_, CURLPAUSE_CONT);
    }
  }

  // One round of the transfer: wait for the socket (at most a short while), then run.
  std::expected<void, HttpError> step() {
    int running = 0;
    CURLMcode mc = curl_multi_perform(multi_, &running);
    // Wait for the socket only when there is nothing for the caller yet.
    if (mc == CURLM_OK && running > 0 && pending_.empty()) mc = curl_multi_poll(multi_, nullptr, 0, 100, nullptr);
    if (mc != CURLM_OK) return std::unexpected(failure(HttpErrorKind::network_error, curl_multi_strerror(mc)));
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi_, &queued)) {
      if (message->msg == CURLMSG_DONE) {
        finished_ = true;
        result_ = message->data.result;
      }
    }
    return {};
  }

  HttpError failure(HttpErrorKind kind, std::string detail, std::string system_text = {}) const {
    return HttpError{first_url_, kind, std::move(detail), std::move(system_text)};
  }

  HttpError transfer_error() const {
    HttpErrorKind kind = HttpErrorKind::network_error;
    switch (result_) {
      case CURLE_URL_MALFORMAT: kind = HttpErrorKind::bad_url; break;
      case CURLE_UNSUPPORTED_PROTOCOL: kind = HttpErrorKind::unknown_scheme; break;
      case CURLE_COULDNT_RESOLVE_HOST: kind = HttpErrorKind::dns_failed; break;
      case CURLE_COULDNT_CONNECT:
      case CURLE_SSL_CONNECT_ERROR:
      case CURLE_PEER_FAILED_VERIFICATION:
      case CURLE_SSL_CERTPROBLEM:
      case CURLE_SSL_CIPHER:
      case CURLE_SSL_CACERT_BADFILE:
      case CURLE_SSL_ISSUER_ERROR:
      case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
      case CURLE_SSL_INVALIDCERTSTATUS: kind = HttpErrorKind::connection_failed; break;
      case CURLE_TOO_MANY_REDIRECTS: kind = HttpErrorKind::too_many_redirects; break;
      case CURLE_WEIRD_SERVER_REPLY: kind = HttpErrorKind::bad_status; break;
      case CURLE_OPERATION_TIMEDOUT: {
        // A time-out before the connection stood is the connect time-out.
        curl_off_t connect_time = 0;
        curl_easy_getinfo(easy_, CURLINFO_CONNECT_TIME_T, &connect_time);
        kind = connect_time == 0 ? HttpErrorKind::connection_failed : HttpErrorKind::network_error;
        break;
      }
      default: break;
    }
    std::string detail = error_buffer_[0] != '\0' ? std::string(error_buffer_) : curl_easy_strerror(result_);
    long os_errno = 0;
    curl_easy_getinfo(easy_, CURLINFO_OS_ERRNO, &os_errno);
    std::string system_text = os_errno != 0 ? std::string(std::strerror(static_cast<int>(os_errno))) : std::string();
    std::string url = first_url_;
    char* effective = nullptr;
    if (curl_easy_getinfo(easy_, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective != nullptr) url = effective;
    return HttpError{url, kind, core::sanitize_utf8(detail), core::sanitize_utf8(system_text)};
  }

  std::string first_url_;
  std::string final_url_;
  std::string body_;
  CURL* easy_ = nullptr;
  CURLM* multi_ = nullptr;
  curl_slist* headers_ = nullptr;
  char error_buffer_[CURL_ERROR_SIZE] = {};
  std::string pending_;
  std::string delivered_;
  bool paused_ = false;
  bool headers_done_ = false;
  bool saw_location_ = false;
  bool finished_ = false;
  CURLcode result_ = CURLE_OK;
  int status_ = 0;
};

class CurlClient final : public HttpClient {
 public:
  std::expected<std::unique_ptr<HttpResponse>, HttpError> send(const HttpRequest& request,
                                                               const HttpSettings& settings) const override {
    global_init();
    if (auto bad = check_url(request.url)) return std::unexpected(*bad);
    // libcurl's own parser has the last word on what it can fetch.
    CURLU* parsed = curl_url();
    const CURLUcode parse_result = curl_url_set(parsed, CURLUPART_URL, request.url.c_str(), CURLU_NON_SUPPORT_SCHEME);
    curl_url_cleanup(parsed);
    if (parse_result != CURLUE_OK) {
      return std::unexpected(HttpError{request.url, HttpErrorKind::bad_url, curl_url_strerror(parse_result), {}});
    }
    auto response = std::make_unique<CurlResponse>(request.url, request);
    if (auto ok = response->start(request, settings); !ok) return std::unexpected(ok.error());
    return response;
  }
};

}  // namespace

const HttpClient& system_http_client() {
  static const CurlClient client;
  return client;
}

}  // namespace corvid::platform
