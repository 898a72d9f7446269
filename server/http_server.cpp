#include "server/http_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fmt/format.h>

#include "server/pins.hpp"

namespace corvid::server {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::size_t KEEP_ALIVE_MAX_REQUESTS = 100;
// After a refused request the client may still be sending; its bytes are read and
// dropped until it pauses or closes (at most the total), so that closing does not reset
// the answer away before the client has read it.
constexpr auto LINGER_IDLE = 1s;
constexpr auto LINGER_TOTAL = 10s;
// A single write that makes no progress for this long ends the connection.
constexpr auto WRITE_TIMEOUT = 30s;
constexpr auto STOP_POLL_SLICE = 200ms;
constexpr int LISTEN_BACKLOG = 1024;

int poll_for(int fd, short events, Clock::time_point until) {
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    if (left <= 0ms) return 0;
    pollfd entry{fd, events, 0};
    const int ready = ::poll(&entry, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 60'000)));
    if (ready < 0 && errno == EINTR) continue;
    if (ready != 0) return ready;
  }
}

std::string tls_error_text() {
  const unsigned long code = ERR_get_error();
  if (code == 0) return "nieznany blad";
  std::array<char, 256> text{};
  ERR_error_string_n(code, text.data(), text.size());
  ERR_clear_error();
  return text.data();
}

void address_of(const sockaddr_storage& address, std::string& ip, int& port) {
  std::array<char, INET6_ADDRSTRLEN> text{};
  if (address.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
    inet_ntop(AF_INET, &v4.sin_addr, text.data(), text.size());
    port = ntohs(v4.sin_port);
  } else if (address.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
    inet_ntop(AF_INET6, &v6.sin6_addr, text.data(), text.size());
    port = ntohs(v6.sin6_port);
  } else {
    port = 0;
  }
  ip = text.data();
}

// One client connection, plain or TLS, with a deadline and a byte budget per request.
class ConnectionStream final : public httplib::Stream {
 public:
  ConnectionStream(int fd, SSL* ssl) : fd_(fd), ssl_(ssl) {
    sockaddr_storage address{};
    socklen_t length = sizeof(address);
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) address_of(address, remote_ip_, remote_port_);
    length = sizeof(address);
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) address_of(address, local_ip_, local_port_);
  }

  using httplib::Stream::write;

  bool is_readable() const override { return begin_ < end_ || (ssl_ != nullptr && SSL_pending(ssl_) > 0); }
  bool is_writable() const override { return !broken_; }

  ssize_t read(char* out, size_t size) override {
    if (broken_) return -1;
    if (size == 0) return 0;
    if (begin_ == end_) {
      const ssize_t got = receive(buffer_.data(), buffer_.size(), deadline_);
      if (got <= 0) return got;
      begin_ = 0;
      end_ = static_cast<std::size_t>(got);
    }
    const std::size_t count = std::min({size, end_ - begin_, budget_left_});
    // The request is larger than any request this server takes.
    if (count == 0) return fail();
    budget_left_ -= count;
    std::memcpy(out, buffer_.data() + begin_, count);
    begin_ += count;
    return static_cast<ssize_t>(count);
  }

  ssize_t write(const char* data, size_t size) override {
    if (broken_) return -1;
    const auto until = Clock::now() + WRITE_TIMEOUT;
    for (;;) {
      ssize_t sent;
      if (ssl_ != nullptr) {
        ERR_clear_error();
        const int written = SSL_write(ssl_, data, static_cast<int>(std::min<size_t>(size, 1 << 30)));
        if (written > 0) {
          written_ += static_cast<std::size_t>(written);
          return written;
        }
        const int error = SSL_get_error(ssl_, written);
        short wait_for = 0;
        if (error == SSL_ERROR_WANT_WRITE) wait_for = POLLOUT;
        if (error == SSL_ERROR_WANT_READ) wait_for = POLLIN;
        if (wait_for == 0 || poll_for(fd_, wait_for, until) <= 0) return fail();
        continue;
      }
      sent = ::send(fd_, data, size, MSG_NOSIGNAL);
      if (sent >= 0) {
        written_ += static_cast<std::size_t>(sent);
        return sent;
      }
      if (errno == EINTR) continue;
      if ((errno != EAGAIN && errno != EWOULDBLOCK) || poll_for(fd_, POLLOUT, until) <= 0) return fail();
    }
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    ip = remote_ip_;
    port = remote_port_;
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    ip = local_ip_;
    port = local_port_;
  }
  socket_t socket() const override { return fd_; }

  bool handshake(Clock::time_point until) {
    if (ssl_ == nullptr) return true;
    for (;;) {
      ERR_clear_error();
      const int done = SSL_accept(ssl_);
      if (done == 1) return true;
      const int error = SSL_get_error(ssl_, done);
      short wait_for = 0;
      if (error == SSL_ERROR_WANT_READ) wait_for = POLLIN;
      if (error == SSL_ERROR_WANT_WRITE) wait_for = POLLOUT;
      if (wait_for == 0 || poll_for(fd_, wait_for, until) <= 0) {
        broken_ = true;
        return false;
      }
    }
  }

  // Waits for the first byte of the next request, giving up after `idle` or when
  // `stopping` says so.
  bool wait_for_request(std::chrono::milliseconds idle, const std::function<bool()>& stopping) {
    if (broken_) return false;
    if (is_readable()) return true;
    const auto until = Clock::now() + idle;
    while (Clock::now() < until) {
      if (stopping()) return false;
      const int ready = poll_for(fd_, POLLIN, std::min(until, Clock::now() + STOP_POLL_SLICE));
      if (ready < 0) return false;
      if (ready > 0) return true;
    }
    return false;
  }

  void begin_request(Clock::time_point deadline, std::size_t budget) {
    deadline_ = deadline;
    budget_left_ = budget;
    deadline_hit_ = false;
    written_ = 0;
  }

  bool deadline_hit() const { return deadline_hit_; }
  std::size_t written() const { return written_; }

  // For a request whose head never arrived whole, so the library could not answer it.
  void answer_timeout() {
    broken_ = false;
    const std::string body = fmt::format("{{\"error\":\"{}\"}}", REQUEST_TIMEOUT_TEXT);
    const std::string answer = fmt::format(
        "HTTP/1.1 408 Request Timeout\r\nConnection: close\r\nContent-Type: application/json\r\n"
        "Content-Length: {}\r\n\r\n{}",
        body.size(), body);
    for (std::size_t sent = 0; sent < answer.size();) {
      const ssize_t now_sent = write(answer.data() + sent, answer.size() - sent);
      if (now_sent <= 0) return;
      sent += static_cast<std::size_t>(now_sent);
    }
  }
  bool broken() const { return broken_; }

  // The answer is out; the client's remaining bytes are dropped until it closes or the
  // linger time ends, then the connection closes.
  void finish(bool linger) {
    if (ssl_ != nullptr && !broken_) SSL_shutdown(ssl_);
    ::shutdown(fd_, SHUT_WR);
    if (!linger) return;
    const auto until = Clock::now() + LINGER_TOTAL;
    std::array<char, 65536> sink{};
    for (;;) {
      if (poll_for(fd_, POLLIN, std::min(until, Clock::now() + LINGER_IDLE)) <= 0) return;
      const ssize_t got = ::recv(fd_, sink.data(), sink.size(), 0);
      if (got == 0) return;
      if (got < 0 && errno != EINTR && errno != EAGAIN) return;
    }
  }

 private:
  ssize_t fail() {
    broken_ = true;
    return -1;
  }

  ssize_t receive(char* out, std::size_t size, Clock::time_point until) {
    for (;;) {
      short wait_for = POLLIN;
      if (ssl_ != nullptr) {
        ERR_clear_error();
        const int got = SSL_read(ssl_, out, static_cast<int>(size));
        if (got > 0) return got;
        const int error = SSL_get_error(ssl_, got);
        if (error == SSL_ERROR_ZERO_RETURN) return 0;
        if (error == SSL_ERROR_WANT_WRITE) {
          wait_for = POLLOUT;
        } else if (error != SSL_ERROR_WANT_READ) {
          return fail();
        }
      } else {
        const ssize_t got = ::recv(fd_, out, size, 0);
        if (got >= 0) return got;
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return fail();
      }
      const int ready = poll_for(fd_, wait_for, until);
      if (ready == 0) {
        deadline_hit_ = true;
        return fail();
      }
      if (ready < 0) return fail();
    }
  }

  int fd_;
  SSL* ssl_;
  std::array<char, 16384> buffer_{};
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  Clock::time_point deadline_ = Clock::now();
  std::size_t budget_left_ = 0;
  bool deadline_hit_ = false;
  bool broken_ = false;
  std::size_t written_ = 0;
  std::string remote_ip_;
  int remote_port_ = 0;
  std::string local_ip_;
  int local_port_ = 0;
};

struct ConnectionState {
  ConnectionStream* stream = nullptr;
  bool close_after = false;
  Clock::time_point request_start = Clock::now();
};

thread_local ConnectionState* current_connection = nullptr;

}  // namespace

namespace connection {

void close_after_response(httplib::Response& response) {
  response.set_header("Connection", "close");
  if (current_connection != nullptr) current_connection->close_after = true;
}

bool deadline_passed() {
  return current_connection != nullptr && current_connection->stream != nullptr &&
         current_connection->stream->deadline_hit();
}

}  // namespace connection

class HttpServer::Core final : public httplib::Server {
 public:
  Core(const ServerLimits& limits, LogSink log) : limits_(limits), log_(std::move(log)) {
    const std::size_t threads = std::max<std::size_t>(limits.threads, 1);
    new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
    // Routes that take a body read it themselves within their own caps; this is the cap
    // for any other request that carries one.
    set_payload_max_length(limits.max_request_bytes);
    set_keep_alive_max_count(KEEP_ALIVE_MAX_REQUESTS);
    // The library's default adds SO_REUSEPORT, with which a second server binds the same
    // port and silently takes half of the connections. SO_REUSEADDR alone still allows a
    // restart while old connections linger, and a port in use is an error.
    set_socket_options([](socket_t sock) {
      const int yes = 1;
      setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    });
    set_logger([this](const httplib::Request& request, const httplib::Response& response) {
      if (!log_) return;
      const auto started = current_connection != nullptr ? current_connection->request_start : Clock::now();
      const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
      log_(request_log_line(std::time(nullptr), request.remote_addr.empty() ? "-" : request.remote_addr,
                            request.method.empty() ? "-" : request.method, request.target, response.status,
                            elapsed.count()));
    });
  }

  ~Core() override {
    if (tls_ != nullptr) SSL_CTX_free(tls_);
  }

  Result<void> use_tls(const std::string& certificate_file, const std::string& key_file) {
    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    if (context == nullptr) return std::unexpected(fmt::format("TLS: {}", tls_error_text()));
    SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
    SSL_CTX_set_mode(context, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    if (SSL_CTX_use_certificate_chain_file(context, certificate_file.c_str()) != 1) {
      SSL_CTX_free(context);
      return std::unexpected(fmt::format("nie mozna wczytac certyfikatu {}: {}", certificate_file, tls_error_text()));
    }
    if (SSL_CTX_use_PrivateKey_file(context, key_file.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_check_private_key(context) != 1) {
      SSL_CTX_free(context);
      return std::unexpected(fmt::format("nie mozna wczytac klucza {}: {}", key_file, tls_error_text()));
    }
    if (tls_ != nullptr) SSL_CTX_free(tls_);
    tls_ = context;
    return {};
  }

  bool uses_tls() const { return tls_ != nullptr; }

  // The library listens with a backlog of 5: a burst of players uploading at once would
  // find the queue full and be reset. Listening again on the bound socket widens it.
  void widen_backlog() {
    const socket_t listening = svr_sock_;
    if (listening != INVALID_SOCKET) ::listen(listening, LISTEN_BACKLOG);
  }

 private:
  bool stopping() const { return svr_sock_ == INVALID_SOCKET; }

  bool process_and_close_socket(socket_t sock) override {
    const int flags = fcntl(sock, F_GETFL, 0);
    fcntl(sock, F_SETFL, flags | O_NONBLOCK);
    const int no_delay = 1;
    setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &no_delay, sizeof(no_delay));

    SSL* ssl = nullptr;
    if (tls_ != nullptr) {
      ssl = SSL_new(tls_);
      if (ssl == nullptr) {
        ::close(sock);
        return false;
      }
      SSL_set_fd(ssl, sock);
    }
    ConnectionStream stream(sock, ssl);
    ConnectionState state;
    state.stream = &stream;
    current_connection = &state;

    bool served_any = false;
    if (stream.handshake(Clock::now() + limits_.request_deadline)) {
      for (std::size_t count = 0; count < KEEP_ALIVE_MAX_REQUESTS; ++count) {
        // A connection accepted before the stop still gets its first request answered.
        auto stop_now = [&] { return served_any && stopping(); };
        if (stop_now() || !stream.wait_for_request(limits_.idle_timeout, stop_now)) break;
        served_any = true;
        state.request_start = Clock::now();
        stream.begin_request(state.request_start + limits_.request_deadline, limits_.max_request_bytes);
        bool connection_closed = false;
        const bool last = count + 1 == KEEP_ALIVE_MAX_REQUESTS || stopping();
        const bool answered = process_request(stream, last, connection_closed, nullptr);
        if (!answered && stream.deadline_hit() && stream.written() == 0) {
          stream.answer_timeout();
          state.close_after = true;
          if (log_) {
            std::string ip;
            int port = 0;
            stream.get_remote_ip_and_port(ip, port);
            log_(request_log_line(std::time(nullptr), ip, "-", "-", 408,
                                  std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - state.request_start).count()));
          }
          break;
        }
        if (!answered || connection_closed || state.close_after || stream.broken()) break;
      }
    }
    stream.finish(state.close_after && !stream.broken());
    current_connection = nullptr;
    if (ssl != nullptr) SSL_free(ssl);
    ::close(sock);
    return true;
  }

  ServerLimits limits_;
  LogSink log_;
  SSL_CTX* tls_ = nullptr;
};

HttpServer::HttpServer(const ServerLimits& limits, LogSink log) : core_(std::make_unique<Core>(limits, std::move(log))) {}

HttpServer::~HttpServer() = default;

Result<void> HttpServer::use_tls(const std::string& certificate_file, const std::string& key_file) {
  return core_->use_tls(certificate_file, key_file);
}

bool HttpServer::uses_tls() const { return core_->uses_tls(); }

httplib::Server& HttpServer::routes() { return *core_; }

Result<int> HttpServer::bind(const std::string& host, int port) {
  errno = 0;
  int bound = port;
  if (port == 0) {
    bound = core_->bind_to_any_port(host);
  } else if (!core_->bind_to_port(host, port)) {
    bound = -1;
  }
  if (bound < 0) {
    const int error = errno;
    return std::unexpected(fmt::format("nie mozna nasluchiwac na {}:{}: {}", host, port,
                                       error != 0 ? std::strerror(error) : "nieznany adres"));
  }
  core_->widen_backlog();
  return bound;
}

void HttpServer::listen() {
  if (stop_requested_) return;
  core_->listen_after_bind();
}

void HttpServer::stop() {
  stop_requested_ = true;
  core_->stop();
}

std::string request_log_line(std::int64_t unix_time, std::string_view address, std::string_view method,
                             std::string_view target, int status, std::int64_t elapsed_ms) {
  const std::time_t seconds = static_cast<std::time_t>(unix_time);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z {} {} {} {} {}ms", utc.tm_year + 1900, utc.tm_mon + 1,
                     utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, loggable_target(address), loggable_target(method),
                     loggable_target(target), status, elapsed_ms);
}

}  // namespace corvid::server
