// A writer killed with SIGKILL at a random moment leaves a vault that opens with the same key
// and holds exactly the transactions it committed.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <thread>

#include "fixtures.hpp"
#include "tl/crypto/base64.hpp"
#include "tl/store/vault.hpp"

namespace tl::store {
namespace {

// Starts the writer; returns its pid and the read end of its standard output.
std::pair<pid_t, int> start_writer(const std::string& path, const std::string& key_hex) {
  int fds[2];
  if (::pipe(fds) != 0) std::abort();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(fds[1], 1);
    ::close(fds[0]);
    ::close(fds[1]);
    ::execl(TL_VAULT_WRITER, TL_VAULT_WRITER, path.c_str(), key_hex.c_str(),
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(fds[1]);
  return {pid, fds[0]};
}

// Reads until the writer has reported its first commit; returns what was read.
std::string wait_for_first_commit(int fd) {
  std::string seen;
  char c;
  while (seen.find('\n') == std::string::npos && ::read(fd, &c, 1) == 1) seen += c;
  return seen;
}

// The last complete number the writer reported.
int64_t last_reported(int fd, std::string all) {
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) all.append(buf, static_cast<size_t>(n));
  ::close(fd);
  const auto end = all.rfind('\n');
  if (end == std::string::npos) return -1;
  const auto start = end == 0 ? std::string::npos : all.rfind('\n', end - 1);
  return std::stoll(all.substr(start == std::string::npos ? 0 : start + 1, end));
}

TEST(VaultKill, KilledWriterLosesNoCommittedTransaction) {
  std::mt19937 rng(std::random_device{}());
  const auto key = testing::key_of(11);
  for (int run = 0; run < 5; ++run) {
    testing::TempDir dir;
    const auto path = (dir / "vault.db").string();
    auto [pid, out] = start_writer(path, crypto::hex_encode(key));
    std::string seen = wait_for_first_commit(out);
    ASSERT_FALSE(seen.empty()) << "the writer committed nothing";
    std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 400));
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped by itself";
    const int64_t reported = last_reported(out, std::move(seen));
    ASSERT_GE(reported, 0);

    Vault vault = Vault::open(path, key);
    const auto last = vault.with(Space::engine, [](TxKv& kv) { return kv.get("last"); });
    ASSERT_TRUE(last.has_value());
    const int64_t committed = std::stoll(std::string(last->begin(), last->end()));
    // A commit may land just before the kill without having been reported yet.
    EXPECT_TRUE(committed == reported || committed == reported + 1)
        << committed << " vs " << reported;
    EXPECT_EQ(vault.count(Space::engine), static_cast<uint64_t>(committed) + 2);
    for (int64_t i = 0; i <= committed; ++i) {
      const auto v =
          vault.with(Space::engine, [&](TxKv& kv) { return kv.get("n/" + std::to_string(i)); });
      ASSERT_EQ(v, crypto::Bytes(64, static_cast<uint8_t>(i))) << i;
    }
  }
}

}  // namespace
}  // namespace tl::store
