#pragma once
// The staff server's HTTP side on a free loopback port, listening on a thread of its own
// from construction until destruction.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "server/http_server.hpp"

namespace corvid::server::testing {

class LoopbackServer {
 public:
  LoopbackServer(const ServerLimits& limits, LogSink log, const std::function<void(httplib::Server&)>& install)
      : server_(std::make_unique<HttpServer>(limits, std::move(log))) {
    install(server_->routes());
    auto bound = server_->bind("127.0.0.1", 0);
    if (!bound) {
      error_ = bound.error();
      return;
    }
    port_ = *bound;
    listener_ = std::thread([this] { server_->listen(); });
    while (!server_->routes().is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  LoopbackServer(const LoopbackServer&) = delete;
  ~LoopbackServer() {
    if (!listener_.joinable()) return;
    server_->stop();
    listener_.join();
  }

  int port() const { return port_; }
  // Why binding failed; empty when the server listens.
  const std::string& error() const { return error_; }

 private:
  std::unique_ptr<HttpServer> server_;
  std::thread listener_;
  int port_ = 0;
  std::string error_;
};

}  // namespace corvid::server::testing
