#pragma once
// The HTTP side of the staff server: cpp-httplib parses requests and routes them, and
// this layer owns the connections. Every request must arrive whole within a deadline
// and a byte budget, so a client that trickles, stalls or sends without end holds one
// worker thread for a bounded time and never blocks the others. A handler that refuses
// a request without reading its body has the connection closed after the answer (the
// unread bytes are not a next request), lingering briefly so the client can read it.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <httplib.h>

#include "server/store.hpp"

namespace corvid::server {

struct ServerLimits {
  std::size_t threads = 32;
  // The whole request, headers and body, within this time from its first byte. The
  // scanner itself gives up on an upload after 30 seconds.
  std::chrono::milliseconds request_deadline{30'000};
  // How long a connection may wait for its next request.
  std::chrono::milliseconds idle_timeout{5'000};
  // Headers and body of one request together.
  std::size_t max_request_bytes = (16u << 20) + (64u << 10);
};

// The answer to a request that did not arrive whole within the deadline.
inline constexpr std::string_view REQUEST_TIMEOUT_TEXT = "Przekroczono czas wysylania. Sprobuj ponownie.";

// What a handler may ask about the connection it runs on (its worker thread's own).
namespace connection {
// The answer is the last on this connection: the body was left unread or broken off.
void close_after_response(httplib::Response& response);
// The request did not arrive whole within the deadline.
bool deadline_passed();
}  // namespace connection

using LogSink = std::function<void(std::string_view line)>;

class HttpServer {
 public:
  explicit HttpServer(const ServerLimits& limits, LogSink log);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;

  // Both files in PEM; HTTPS from then on.
  Result<void> use_tls(const std::string& certificate_file, const std::string& key_file);
  bool uses_tls() const;

  // Where the routes are installed.
  httplib::Server& routes();

  // Port 0 picks a free port. Returns the port bound.
  Result<int> bind(const std::string& host, int port);
  // Serves until stop(); requests already accepted are answered first.
  void listen();
  // Safe from any thread, also before listen() has started.
  void stop();

 private:
  class Core;
  std::unique_ptr<Core> core_;
  std::atomic<bool> stop_requested_{false};
};

// One line per request: time (UTC), address, method, target (PINs masked), status,
// milliseconds. Headers are never logged, so neither are tokens nor cookies.
std::string request_log_line(std::int64_t unix_time, std::string_view address, std::string_view method,
                             std::string_view target, int status, std::int64_t elapsed_ms);

}  // namespace corvid::server
