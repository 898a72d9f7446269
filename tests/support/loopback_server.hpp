#pragma once
// A game server on 127.0.0.1 for the tests: cpp-httplib on an ephemeral port, plus raw
// sockets for servers that misbehave below HTTP.
#include <httplib.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace corvid::testing {

struct ReceivedRequest {
  std::string method;
  std::string path;
  std::string query_pin;
  std::string user_agent;
  std::string content_type;
  std::string body;
};

class LoopbackServer {
 public:
  LoopbackServer() {
    // One request per connection: a client that keeps the connection open would otherwise
    // hold stop() for the whole keep-alive time.
    server.set_keep_alive_max_count(1);
    server.set_logger([this](const httplib::Request& request, const httplib::Response&) {
      std::lock_guard lock(mutex_);
      received_.push_back({request.method, request.path, request.get_param_value("pin"),
                           request.get_header_value("User-Agent"), request.get_header_value("Content-Type"),
                           request.body});
    });
  }
  ~LoopbackServer() { stop(); }

  void start() {
    port = server.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  void stop() {
    server.stop();
    if (thread_.joinable()) thread_.join();
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port); }
  // The server records a request just after it answered: give it a moment.
  std::vector<ReceivedRequest> received(std::size_t at_least = 1) {
    for (int i = 0; i < 200; ++i) {
      {
        std::lock_guard lock(mutex_);
        if (received_.size() >= at_least) break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::lock_guard lock(mutex_);
    return received_;
  }

  httplib::Server server;
  int port = 0;

 private:
  std::thread thread_;
  std::mutex mutex_;
  std::vector<ReceivedRequest> received_;
};

// Accepts connections and then says nothing at all until stopped.
class SilentServer {
 public:
  SilentServer();
  ~SilentServer();
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  int port_ = 0;
  std::intptr_t listener_ = -1;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::vector<std::intptr_t> accepted_;
};

// A port on 127.0.0.1 where nothing listens.
int closed_port();

}  // namespace corvid::testing
