/*
 * Keeps one running instance per data directory. acquire takes an exclusive flock on
 * instance.lock. While another process holds it, acquire nudges that process over a Unix socket,
 * and returns nudged once it answers or not_answering after give_up. The holder runs a Listener
 * whose thread accepts nudges from the same user, drains what they send, calls on_nudge and
 * replies with one byte. Both sides derive the socket address from the directory, so they find
 * each other without a file.
 */
#include "tl/desktop/instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "tl/crypto/base64.hpp"
#include "tl/crypto/hash.hpp"

namespace tl::desktop::instance {
namespace {

namespace fs = std::filesystem;

constexpr size_t kMaxNudge = 64 * 1024;  // what a listener reads of one nudge
constexpr char kAnswer = '1';
// The longest a single nudge waits for its answer.
constexpr std::chrono::milliseconds kNudgeTimeout(5000);

// An abstract-namespace socket named after the data directory: no file to go stale, no
// length limit from the directory's path.
sockaddr_un address_for(const fs::path& dir, socklen_t& len) {
  // weakly_canonical makes two spellings of the same directory hash to the same name; if it fails,
  // the path is used as given.
  std::error_code ec;
  const fs::path canonical = fs::weakly_canonical(dir, ec);
  const std::string name = (ec ? dir : canonical).string();
  const auto digest = crypto::sha256(crypto::as_bytes(name));
  const std::string id =
      "tessaline-instance-" + crypto::hex_encode(crypto::ByteView(digest).first(16));
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path + 1, id.data(), id.size());  // sun_path[0] == 0: abstract
  // The length covers only the leading zero byte and the id, with no terminator. An abstract name
  // is exactly those bytes, so both sides must compute the same length.
  len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + id.size());
  return addr;
}

// True only when poll reports the descriptor ready with one of the requested events within
// timeout. An error, a timeout, or only POLLERR or POLLHUP gives false.
bool wait_for(int fd, short events, std::chrono::milliseconds timeout) {
  pollfd p{fd, events, 0};
  return ::poll(&p, 1, static_cast<int>(timeout.count())) == 1 && (p.revents & events) != 0;
}

}  // namespace

Lock::~Lock() {
  if (fd_ >= 0) ::close(fd_);
}

// The payload is the current directory followed by each argument, each argument preceded by a NUL,
// cut to kMaxNudge. The result is true only when the whole payload went out, the write side was
// shut, and kAnswer came back within timeout. A failed connect, as when no one is listening, gives
// false.
bool nudge(const fs::path& dir, const std::vector<std::string>& args,
           std::chrono::milliseconds timeout) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  socklen_t len = 0;
  const sockaddr_un addr = address_for(dir, len);
  bool answered = false;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), len) == 0) {
    std::error_code ec;
    std::string payload = fs::current_path(ec).string();
    for (const auto& arg : args) {
      payload += '\0';
      payload += arg;
    }
    if (payload.size() > kMaxNudge) payload.resize(kMaxNudge);
    // MSG_NOSIGNAL keeps a listener that has already closed from raising SIGPIPE here. shutdown
    // ends the nudge, so the listener's read loop sees recv return 0.
    if (::send(fd, payload.data(), payload.size(), MSG_NOSIGNAL) ==
            static_cast<ssize_t>(payload.size()) &&
        ::shutdown(fd, SHUT_WR) == 0 && wait_for(fd, POLLIN, timeout)) {
      char c = 0;
      answered = ::recv(fd, &c, 1, 0) == 1 && c == kAnswer;
    }
  }
  ::close(fd);
  return answered;
}

Listener::Listener(const fs::path& dir, std::function<void()> on_nudge)
    : on_nudge_(std::move(on_nudge)) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  socklen_t len = 0;
  const sockaddr_un addr = address_for(dir, len);
  // If bind, listen or the wake pipe fails, the listener stays inactive: no thread starts and the
  // destructor has nothing to join.
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), len) != 0 || ::listen(fd, 8) != 0 ||
      ::pipe2(wake_, O_CLOEXEC) != 0) {
    ::close(fd);
    return;
  }
  fd_ = fd;
  // The thread is started last, once fd_ and the wake pipe are ready, because serve uses both.
  thread_ = std::thread([this] { serve(); });
}

// A byte on the wake pipe ends serve's poll. The join waits for serve to return before the
// descriptors are closed, so the thread never touches a closed one.
Listener::~Listener() {
  if (thread_.joinable()) {
    const char c = 0;
    (void)!::write(wake_[1], &c, 1);
    thread_.join();
  }
  for (int f : {fd_, wake_[0], wake_[1]}) {
    if (f >= 0) ::close(f);
  }
}

void Listener::serve() {
  for (;;) {
    pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    // poll waits with no timeout, and a failed or interrupted poll is simply retried.
    if (::poll(fds, 2, -1) < 0) continue;
    // The wake pipe is checked before the socket, so shutdown wins even while a client is waiting.
    if (fds[1].revents != 0) return;
    const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    ucred cred{};
    socklen_t cred_len = sizeof cred;
    // Only connections from processes with this user id are answered; others are closed without
    // calling on_nudge.
    const bool same_user = ::getsockopt(client, SOL_SOCKET, SO_PEERCRED, &cred, &cred_len) == 0 &&
                           cred.uid == ::getuid();
    if (same_user) {
      // Read what the second launch sent (bounded); its contents are not used.
      char buf[4096];
      size_t total = 0;
      ssize_t n;
      // Reading stops after kMaxNudge bytes, after a second with no data, or when the peer shuts
      // its side and recv returns 0.
      while (total < kMaxNudge && wait_for(client, POLLIN, std::chrono::milliseconds(1000)) &&
             (n = ::recv(client, buf, sizeof buf, 0)) > 0) {
        total += static_cast<size_t>(n);
      }
      // on_nudge runs on the listener thread, before the answer byte is sent.
      on_nudge_();
      (void)::send(client, &kAnswer, 1, MSG_NOSIGNAL);
    }
    ::close(client);
  }
}

Acquired acquire(const fs::path& dir, const std::vector<std::string>& args,
                 std::chrono::milliseconds give_up) {
  // The file is opened without truncation; only its lock is used, never its content.
  const int fd = ::open((dir / "instance.lock").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return {Outcome::cannot_open, std::nullopt};
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    // LOCK_NB keeps flock from blocking. The descriptor passes to Lock, whose destructor closes it
    // and so releases the lock.
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return {Outcome::locked, Lock(fd)};
    const auto left = give_up - std::chrono::duration_cast<std::chrono::milliseconds>(
                                    std::chrono::steady_clock::now() - start);
    // Each nudge waits for the time left, but at least 200 ms and at most 5 s. For example, with
    // give_up at 3000 ms and 2900 ms gone, left is 100 ms and the nudge waits 200 ms.
    const auto wait = std::clamp(left, std::chrono::milliseconds(200), kNudgeTimeout);
    if (nudge(dir, args, wait)) {
      ::close(fd);
      return {Outcome::nudged, std::nullopt};
    }
    // This check comes after the nudge, so at least one nudge is tried even when give_up is zero.
    // The 200 ms sleep lets a holder that is quitting release the lock before the next flock.
    if (std::chrono::steady_clock::now() - start > give_up) {
      ::close(fd);
      return {Outcome::not_answering, std::nullopt};
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
}

}  // namespace tl::desktop::instance
