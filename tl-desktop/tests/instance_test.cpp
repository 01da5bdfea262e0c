/*
 * Tests single-instance locking per data directory. The first acquire takes the lock, and a second
 * acquire nudges the holder's listener instead of starting. A holder without a listener is
 * reported as not answering once the retry window has passed. Each test works in its own temporary
 * directory, made and removed by Dir.
 */
#include "tl/desktop/instance.hpp"

#include <gtest/gtest.h>

#include <atomic>

namespace tl::desktop::instance {
namespace {

namespace fs = std::filesystem;

struct Dir {
  fs::path path = fs::temp_directory_path() /
                  ("tl-instance-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
  Dir() { fs::create_directories(path); }
  ~Dir() { fs::remove_all(path); }
  // Shared by every Dir in the process, so two Dirs in one test, such as a and b below, get
  // different paths.
  static inline int counter = 0;
};

TEST(Instance, FirstLocksSecondNudgesTheFirst) {
  Dir dir;
  auto first = acquire(dir.path, {"tessaline"});
  ASSERT_EQ(first.outcome, Outcome::locked);
  std::atomic<int> shown{0};
  // Started after the lock is held; the second acquire reaches it through this directory.
  Listener listener(dir.path, [&] { ++shown; });
  ASSERT_TRUE(listener.listening());

  const auto second = acquire(dir.path, {"tessaline", "--flag"});
  EXPECT_EQ(second.outcome, Outcome::nudged);
  EXPECT_FALSE(second.lock.has_value());
  EXPECT_EQ(shown.load(), 1);
}

TEST(Instance, HolderThatDoesNotAnswerIsReportedAfterTheRetryWindow) {
  Dir dir;
  auto first = acquire(dir.path, {});
  ASSERT_EQ(first.outcome, Outcome::locked);
  const auto start = std::chrono::steady_clock::now();
  // No listener runs, so the second acquire keeps retrying for the whole 600 ms window before
  // giving up.
  const auto second = acquire(dir.path, {}, std::chrono::milliseconds(600));
  EXPECT_EQ(second.outcome, Outcome::not_answering);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(600));
}

TEST(Instance, LockIsReleasedWithItsHolder) {
  Dir dir;
  {
    auto first = acquire(dir.path, {});
    ASSERT_EQ(first.outcome, Outcome::locked);
  }
  // The lock went away when first left its scope, so a new acquire takes it again.
  EXPECT_EQ(acquire(dir.path, {}).outcome, Outcome::locked);
}

TEST(Instance, ListenersOfOtherDirectoriesAreNotReached) {
  Dir a, b;
  std::atomic<int> shown{0};
  Listener listener(a.path, [&] { ++shown; });
  // Nudging b finds no listener and fails within 200 ms, while nudging a reaches the listener
  // once.
  EXPECT_FALSE(nudge(b.path, {}, std::chrono::milliseconds(200)));
  EXPECT_TRUE(nudge(a.path, {}, std::chrono::milliseconds(2000)));
  EXPECT_EQ(shown.load(), 1);
}

TEST(Instance, UnwritableDirectoryCannotBeOpened) {
  EXPECT_EQ(acquire("/nonexistent/tessaline", {}).outcome, Outcome::cannot_open);
}

}  // namespace
}  // namespace tl::desktop::instance
