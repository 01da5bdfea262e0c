#pragma once
// One running instance per data directory: an exclusive lock on instance.lock, and a local
// socket through which a second launch asks the running one to show its window.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tl::desktop::instance {

// The open, exclusively locked instance.lock. Held for the whole run; released with the process.
class Lock {
 public:
  explicit Lock(int fd) : fd_(fd) {}
  Lock(Lock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Lock& operator=(Lock&&) = delete;
  Lock(const Lock&) = delete;
  ~Lock();

 private:
  int fd_;
};

// Asks the instance running on `dir` to show itself, sending the working directory and the
// arguments. True when it answered within `timeout`.
bool nudge(const std::filesystem::path& dir, const std::vector<std::string>& args,
           std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));

// Listens for nudges on `dir` and calls `on_nudge` (from its own thread) for each one, from
// the same user only. Stops when dropped.
class Listener {
 public:
  Listener(const std::filesystem::path& dir, std::function<void()> on_nudge);
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;
  ~Listener();
  bool listening() const { return fd_ >= 0; }

 private:
  void serve();
  int fd_ = -1;
  int wake_[2] = {-1, -1};
  std::function<void()> on_nudge_;
  std::thread thread_;
};

// The single-instance loop: lock, or nudge the holder, retrying every 200 ms for 6 s.
enum class Outcome { locked, nudged, not_answering, cannot_open };
struct Acquired {
  Outcome outcome;
  std::optional<Lock> lock;
};
Acquired acquire(const std::filesystem::path& dir, const std::vector<std::string>& args,
                 std::chrono::milliseconds give_up = std::chrono::milliseconds(6000));

}  // namespace tl::desktop::instance
