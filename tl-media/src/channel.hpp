/*
 * Both ends share one `State`, guarded by its mutex. Each send, and the sender's destruction,
 * wakes a waiting receiver through the condition variable. Items queue without limit and arrive in
 * order. The sender cannot be copied or moved, so `make` hands it out in a `unique_ptr`. The
 * receiver is movable, and a moved-from receiver has no state and does nothing when destroyed.
 */
#pragma once
// A single-sender, single-receiver command channel. Dropping the sender closes it for the
// receiver; dropping the receiver makes every later send fail.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

namespace tl::media {

template <class T>
class Channel {
  struct State {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<T> items;
    // Each flag is cleared only by its own end's destructor.
    bool sender = true;
    bool receiver = true;
  };

 public:
  class Sender {
   public:
    explicit Sender(std::shared_ptr<State> s) : state_(std::move(s)) {}
    Sender(const Sender&) = delete;
    Sender& operator=(const Sender&) = delete;
    // A sender always has its state, since it can be neither copied nor moved, so there is no null
    // check here.
    ~Sender() {
      std::lock_guard lock(state_->mutex);
      state_->sender = false;
      state_->ready.notify_all();
    }
    // False when the receiving side is gone.
    bool send(T item) {
      std::lock_guard lock(state_->mutex);
      if (!state_->receiver) return false;
      state_->items.push_back(std::move(item));
      // Notifying under the lock is what lets `receive` return before its timeout when an item
      // arrives.
      state_->ready.notify_all();
      return true;
    }

   private:
    std::shared_ptr<State> state_;
  };

  class Receiver {
   public:
    explicit Receiver(std::shared_ptr<State> s) : state_(std::move(s)) {}
    Receiver(Receiver&&) = default;
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    ~Receiver() {
      if (!state_) return;
      std::lock_guard lock(state_->mutex);
      state_->receiver = false;
      // Queued items are freed at once, even while the sender is still alive.
      state_->items.clear();
    }

    enum class Outcome { Item, Timeout, Closed };
    // Waits up to `timeout` for an item.
    Outcome receive(std::chrono::milliseconds timeout, std::optional<T>& out) {
      std::unique_lock lock(state_->mutex);
      // The predicate makes the wait return early for an item or a departed sender, and guards
      // against spurious wakeups.
      state_->ready.wait_for(lock, timeout,
                             [&] { return !state_->items.empty() || !state_->sender; });
      // Items queued before the sender went away are still delivered one by one before `Closed` is
      // reported.
      if (!state_->items.empty()) {
        out.emplace(std::move(state_->items.front()));
        state_->items.pop_front();
        return Outcome::Item;
      }
      return state_->sender ? Outcome::Timeout : Outcome::Closed;
    }

   private:
    std::shared_ptr<State> state_;
  };

  // The sender is boxed because it cannot be moved out of this function any other way.
  static std::pair<std::unique_ptr<Sender>, Receiver> make() {
    auto state = std::make_shared<State>();
    return {std::make_unique<Sender>(state), Receiver(state)};
  }
};

}  // namespace tl::media
