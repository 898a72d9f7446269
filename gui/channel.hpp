#pragma once
// The one-way, unbounded first-in first-out channel from the scan worker to the window.
// Sending never blocks and never fails while the receiving end exists; receiving never
// waits: when the worker holds the queue for a moment, the window sees nothing this
// frame and picks the message up in the next one (the worker asks for that redraw).
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace corvid::gui {

namespace channel_detail {
template <typename T>
struct Shared {
  std::mutex mutex;
  std::deque<T> queue;
  bool receiver_gone = false;
};
}  // namespace channel_detail

template <typename T>
class Sender {
 public:
  explicit Sender(std::shared_ptr<channel_detail::Shared<T>> shared) : shared_(std::move(shared)) {}
  // False once the receiving end is gone; the message is then dropped.
  bool send(T message) const {
    std::lock_guard lock(shared_->mutex);
    if (shared_->receiver_gone) return false;
    shared_->queue.push_back(std::move(message));
    return true;
  }

 private:
  std::shared_ptr<channel_detail::Shared<T>> shared_;
};

template <typename T>
class Receiver {
 public:
  explicit Receiver(std::shared_ptr<channel_detail::Shared<T>> shared) : shared_(std::move(shared)) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    if (this != &other) {
      close();
      shared_ = std::move(other.shared_);
    }
    return *this;
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() { close(); }

  // The oldest message, or nothing when the queue is empty or busy this instant.
  std::optional<T> try_receive() {
    std::unique_lock lock(shared_->mutex, std::try_to_lock);
    if (!lock.owns_lock() || shared_->queue.empty()) return std::nullopt;
    T message = std::move(shared_->queue.front());
    shared_->queue.pop_front();
    return message;
  }

 private:
  void close() {
    if (!shared_) return;
    std::lock_guard lock(shared_->mutex);
    shared_->receiver_gone = true;
    shared_->queue.clear();
  }
  std::shared_ptr<channel_detail::Shared<T>> shared_;
};

template <typename T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
  auto shared = std::make_shared<channel_detail::Shared<T>>();
  return {Sender<T>(shared), Receiver<T>(shared)};
}

}  // namespace corvid::gui
