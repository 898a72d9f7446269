#include "support/loopback_server.hpp"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
using socket_t = SOCKET;
#define CLOSE_SOCKET closesocket
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
using socket_t = int;
#define CLOSE_SOCKET close
#endif

namespace corvid::testing {
namespace {

socket_t listen_on_any_port(int& port) {
  socket_t s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  ::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::listen(s, 16);
  socklen_t length = sizeof address;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
  port = ntohs(address.sin_port);
  return s;
}

}  // namespace

SilentServer::SilentServer() {
  const socket_t s = listen_on_any_port(port_);
  listener_ = static_cast<std::intptr_t>(s);
  thread_ = std::thread([this, s] {
    while (!stop_) {
      fd_set readable;
      FD_ZERO(&readable);
      FD_SET(s, &readable);
      timeval wait{0, 50'000};
      if (::select(static_cast<int>(s) + 1, &readable, nullptr, nullptr, &wait) > 0) {
        const socket_t client = ::accept(s, nullptr, nullptr);
        accepted_.push_back(static_cast<std::intptr_t>(client));
      }
    }
  });
}

SilentServer::~SilentServer() {
  stop_ = true;
  thread_.join();
  for (std::intptr_t client : accepted_) CLOSE_SOCKET(static_cast<socket_t>(client));
  CLOSE_SOCKET(static_cast<socket_t>(listener_));
}

int closed_port() {
  int port = 0;
  const socket_t s = listen_on_any_port(port);
  CLOSE_SOCKET(s);
  return port;
}

}  // namespace corvid::testing
