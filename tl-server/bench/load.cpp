// tl-server-load: starts a tl-server on loopback, signs up N members, keeps N live sockets
// exchanging messages for a while (optionally killing and restarting the server half-way) and
// reports lost and duplicated envelopes, send-to-receive latency and the server's memory.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tl/crypto/base64.hpp"

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;
using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

// Command-line settings; main requires at least 2 clients because each client sends only to the
// others.
struct Config {
  std::string server_path;
  int clients = 500;
  int seconds = 60;
  int interval_ms = 1000;  // each client sends one message per interval
  bool restart = false;
  // The server's data directory, set in main to a temporary path named after this process's pid.
  fs::path dir;
};

// Steady-clock microseconds. Senders and receivers run in this one process, so a send time written
// into a body compares directly with the receive time.
int64_t now_us() {
  return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch())
      .count();
}

// Resident set size in KiB from Linux's /proc status file; 0 if the process or the VmRSS line is
// missing.
long rss_kib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return 0;
}

// Binding port 0 lets the kernel pick a free loopback port, which is released when the acceptor
// goes out of scope so the server can take it.
uint16_t free_port() {
  net::io_context ioc;
  tcp::acceptor a(ioc, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0));
  return a.local_endpoint().port();
}

// Runs the server binary as a child process. It keeps a reference to the Config, which must
// outlive it. start may be called again after kill to restart on the same port and data directory.
class ServerProcess {
 public:
  ServerProcess(const Config& c, uint16_t port) : c_(c), port_(port) {}
  // Terminates and reaps a still-running child on scope exit.
  ~ServerProcess() { kill(SIGTERM); }
  void start() {
    pid_ = fork();
    // In the child, stdout goes to /dev/null while stderr is kept, and the two anonymous limits
    // are raised to 100000.
    if (pid_ == 0) {
      std::string listen = "127.0.0.1:" + std::to_string(port_);
      int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 1);
      execl(c_.server_path.c_str(), "tl-server", "--data", c_.dir.c_str(), "--listen",
            listen.c_str(), "--dev-tls", "--limit", "anonymous.burst=100000", "--limit",
            "anonymous.per_second=100000", static_cast<char*>(nullptr));
      // Reached only if exec fails; _exit keeps the child from running the parent's destructors.
      _exit(127);
    }
    // Wait until it accepts connections.
    for (int i = 0; i < 200; ++i) {
      // Up to 200 TCP connects 50 ms apart, about 10 s; the first successful connect counts as
      // started, before any TLS is tried.
      net::io_context ioc;
      tcp::socket s(ioc);
      beast::error_code ec;
      s.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port_), ec);
      if (!ec) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    throw std::runtime_error("load: the server did not start");
  }
  // Sends sig, then blocks in waitpid until the child exits; resetting pid_ makes later calls,
  // such as the destructor's, do nothing.
  void kill(int sig) {
    if (pid_ <= 0) return;
    ::kill(pid_, sig);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }
  pid_t pid() const { return pid_; }

 private:
  const Config& c_;
  uint16_t port_;
  pid_t pid_ = -1;
};

// Blocking HTTPS for the set-up phase.
Json https(ssl::context& ctx, uint16_t port, const std::string& method, const std::string& target,
           const Json& body, const std::string& token = "") {
  // A fresh io_context and connection per request. SNI and Host are localhost, and the certificate
  // is checked against the CA loaded into ctx.
  net::io_context ioc;
  beast::ssl_stream<beast::tcp_stream> stream(ioc, ctx);
  SSL_set_tlsext_host_name(stream.native_handle(), "localhost");
  beast::get_lowest_layer(stream).connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
  stream.handshake(ssl::stream_base::client);
  http::request<http::string_body> req{http::string_to_verb(method), target, 11};
  req.set(http::field::host, "localhost");
  if (!token.empty()) req.set(http::field::authorization, "Bearer " + token);
  req.body() = body.is_null() ? "" : body.dump();
  req.prepare_payload();
  http::write(stream, req);
  beast::flat_buffer buf;
  http::response<http::string_body> res;
  http::read(stream, buf, res);
  beast::error_code ec;
  stream.shutdown(ec);
  // Parsed without exceptions, so a non-JSON error body still reaches the status check, which
  // throws with the body text on any non-200 reply.
  auto j = Json::parse(res.body(), nullptr, false);
  if (res.result_int() != 200) throw std::runtime_error("load: " + target + ": " + res.body());
  return j;
}

// n random bytes with the first byte forced to first, base64-encoded.
std::string b64(size_t n, uint8_t first, std::mt19937& rng) {
  tl::crypto::Bytes b(n);
  for (auto& x : b) x = static_cast<uint8_t>(rng());
  b[0] = first;
  return tl::crypto::base64_encode(b);
}

// Registration key material built from random bytes of fixed sizes and leading bytes; no key pair
// is generated.
Json key_upload(std::mt19937& rng) {
  Json j;
  j["identityKey"] = b64(33, 5, rng);
  j["registrationId"] = 1;
  j["signedPreKey"] =
      Json{{"id", 1}, {"publicKey", b64(33, 5, rng)}, {"signature", b64(64, 0, rng)}};
  j["kyberLastResort"] =
      Json{{"id", 15728640}, {"publicKey", b64(1569, 8, rng)}, {"signature", b64(64, 0, rng)}};
  j["preKeys"] = Json::array();
  j["kyberPreKeys"] = Json::array();
  return j;
}

// Totals shared by every client. All handlers run on the main thread's io_context, so no locking
// is used.
struct Stats {
  std::vector<double> latencies_ms;
  uint64_t confirmed = 0;
  uint64_t send_errors = 0;
  uint64_t skipped = 0;       // not connected when due
  uint64_t duplicates = 0;    // the same envelope twice on one connection
  uint64_t redeliveries = 0;  // an unacknowledged envelope again after a reconnect
  uint64_t reconnects = 0;
};

struct Member {
  std::string account;
  std::string token;
};

// One member's websocket session, found by index in members: it logs in, sends on a timer, records
// arrivals in received[index] and batches acks. Each connect bumps generation_, and pending read
// and write callbacks compare it, so a previous connection cannot touch the current one.
class Client : public std::enable_shared_from_this<Client> {
 public:
  // The rng is seeded from the index, so each client's start delay and recipients repeat from run
  // to run.
  Client(net::io_context& ioc, ssl::context& ctx, uint16_t port, int index,
         std::vector<Member>& members, Stats& stats, std::map<uint64_t, std::string>& confirmed,
         std::vector<std::map<uint64_t, int>>& received)
      : ioc_(ioc),
        ctx_(ctx),
        port_(port),
        index_(index),
        members_(members),
        stats_(stats),
        confirmed_(confirmed),
        received_(received),
        send_timer_(ioc),
        ack_timer_(ioc),
        retry_timer_(ioc),
        rng_(static_cast<unsigned>(index) * 7919u + 1) {}

  // Starts a connection from scratch, dropping the old one's queued writes. The chain runs TCP
  // connect, TLS, websocket upgrade on /v2/ws, then the auth frame and the read loop; any failure
  // goes to retry.
  void connect() {
    ws_ = std::make_unique<websocket::stream<beast::ssl_stream<beast::tcp_stream>>>(ioc_, ctx_);
    ready_ = false;
    writing_ = false;
    out_.clear();
    ++generation_;
    SSL_set_tlsext_host_name(ws_->next_layer().native_handle(), "localhost");
    auto self = shared_from_this();
    // The 30 s deadline covers connect and TLS only; it is lifted after TLS succeeds so idle reads
    // are not cut off.
    beast::get_lowest_layer(*ws_).expires_after(std::chrono::seconds(30));
    beast::get_lowest_layer(*ws_).async_connect(
        tcp::endpoint(net::ip::make_address("127.0.0.1"), port_), [self](beast::error_code ec) {
          if (ec) return self->retry();
          self->ws_->next_layer().async_handshake(
              ssl::stream_base::client, [self](beast::error_code e) {
                if (e) return self->retry();
                beast::get_lowest_layer(*self->ws_).expires_never();
                self->ws_->async_handshake("localhost", "/v2/ws", [self](beast::error_code e2) {
                  if (e2) return self->retry();
                  self->write(Json{{"t", "auth"},
                                   {"token", self->members_[self->index_].token},
                                   {"caps", {"sealed", "pad"}}}
                                  .dump());
                  self->read();
                });
              });
        });
  }

  // True only after the server sent a ready frame on the current connection.
  bool ready() const { return ready_; }
  // The first tick comes after a random 0 to interval-1 ms, so clients do not all send at once.
  void start_sending(Clock::time_point until) {
    until_ = until;
    std::uniform_int_distribution<int> d(0, interval_ms_ - 1);
    send_timer_.expires_after(std::chrono::milliseconds(d(rng_)));
    send_timer_.async_wait([self = shared_from_this()](beast::error_code ec) {
      if (!ec) self->tick();
    });
  }
  void set_interval(int ms) { interval_ms_ = ms; }
  // Stops retries and timers and closes the socket, which aborts pending reads and writes.
  void stop() {
    stopping_ = true;
    send_timer_.cancel();
    ack_timer_.cancel();
    retry_timer_.cancel();
    if (ws_) {
      beast::error_code ec;
      beast::get_lowest_layer(*ws_).socket().close(ec);
    }
  }

 private:
  // Marks the client offline and reconnects after 1 s unless stopping; ticks in the meantime count
  // as skipped.
  void retry() {
    if (stopping_) return;
    ready_ = false;
    retry_timer_.expires_after(std::chrono::seconds(1));
    retry_timer_.async_wait([self = shared_from_this()](beast::error_code ec) {
      if (!ec && !self->stopping_) {
        ++self->stats_.reconnects;
        self->connect();
      }
    });
  }

  // Reads one websocket message at a time. A callback from an older connection returns untouched,
  // and an error starts one retry.
  void read() {
    ws_->async_read(buf_,
                    [self = shared_from_this(), gen = generation_](beast::error_code ec, size_t) {
                      if (gen != self->generation_) return;
                      if (ec) return self->retry();
                      std::string text = beast::buffers_to_string(self->buf_.data());
                      self->buf_.consume(self->buf_.size());
                      self->on_frame(text);
                      self->read();
                    });
  }

  // Dispatches on the frame's t field: ready, sent, msg and error; other types are ignored.
  void on_frame(const std::string& text) {
    auto j = Json::parse(text, nullptr, false);
    std::string t = j.value("t", "");
    if (t == "ready") {
      ready_ = true;
    } else if (t == "sent") {
      ++stats_.confirmed;
      // The id echoed back is the decimal key that tick sent; it maps to the server's id for the
      // loss count in main.
      confirmed_[std::stoull(j["id"].get<std::string>())] = j["serverId"];
    } else if (t == "msg") {
      auto body = tl::crypto::base64_decode(j["body"].get<std::string>());
      // A 16-byte body holds this tool's key followed by its send time; bodies of other sizes are
      // not counted.
      if (body && body->size() == 16) {
        uint64_t key = 0;
        int64_t sent_us = 0;
        std::memcpy(&key, body->data(), 8);
        std::memcpy(&sent_us, body->data() + 8, 8);
        // received[index] maps each key to the generation it first arrived on: a repeat on the
        // same connection counts as a duplicate, one on a later connection as a redelivery.
        // Latency is recorded only on first arrival.
        auto& mine = received_[index_];
        auto it = mine.find(key);
        if (it == mine.end()) {
          mine[key] = generation_;
          stats_.latencies_ms.push_back((now_us() - sent_us) / 1000.0);
        } else if (it->second == generation_) {
          ++stats_.duplicates;
        } else {
          ++stats_.redeliveries;
        }
      }
      // Every msg is acked whatever its body. The first pending ack starts a 150 ms timer and
      // later ones join it; when it fires, all are sent in one ack frame if the client is still
      // ready.
      acks_.push_back(j["serverId"]);
      if (acks_.size() == 1) {
        ack_timer_.expires_after(std::chrono::milliseconds(150));
        ack_timer_.async_wait([self = shared_from_this()](beast::error_code ec) {
          if (ec || !self->ready_ || self->acks_.empty()) return;
          Json ids = Json::array();
          for (auto& a : self->acks_) ids.push_back(a);
          self->acks_.clear();
          self->write(Json{{"t", "ack"}, {"ids", ids}}.dump());
        });
      }
    } else if (t == "error") {
      ++stats_.send_errors;
    }
  }

  // Sends one message if ready, or counts a skip, then reschedules itself one interval later until
  // until_.
  void tick() {
    if (Clock::now() >= until_ || stopping_) return;
    if (ready_) {
      // Uniform over the other members: draw one of n-1 values and shift those at or above index_
      // up by one. With 5 members and index 2, draws 0, 1, 2, 3 become 0, 1, 3, 4.
      int to = static_cast<int>(rng_() % (members_.size() - 1));
      if (to >= index_) ++to;
      // Client index in the high 32 bits and a per-client sequence in the low 32, so keys are
      // unique across clients.
      uint64_t key = (static_cast<uint64_t>(index_) << 32) | seq_++;
      int64_t t = now_us();
      // Copied in host byte order; only this same process reads it back.
      tl::crypto::Bytes body(16);
      std::memcpy(body.data(), &key, 8);
      std::memcpy(body.data() + 8, &t, 8);
      write(Json{{"t", "send"},
                 {"id", std::to_string(key)},
                 {"to", members_[to].account},
                 {"device", 1},
                 {"type", 2},
                 {"body", tl::crypto::base64_encode(body)},
                 {"alert", "message"}}
                .dump());
    } else {
      ++stats_.skipped;
    }
    send_timer_.expires_after(std::chrono::milliseconds(interval_ms_));
    send_timer_.async_wait([self = shared_from_this()](beast::error_code ec) {
      if (!ec) self->tick();
    });
  }

  // Queues the text and starts writing unless a write is already in flight, since the websocket
  // stream allows one async_write at a time.
  void write(std::string text) {
    out_.push_back(std::move(text));
    if (!writing_) do_write();
  }

  // Writes the front message, pops it only on success, then writes the next. On error the queue
  // stays as it is for connect to clear.
  void do_write() {
    writing_ = true;
    ws_->text(true);
    ws_->async_write(net::buffer(out_.front()),
                     [self = shared_from_this(), gen = generation_](beast::error_code ec, size_t) {
                       if (gen != self->generation_) return;
                       self->writing_ = false;
                       if (ec) return;
                       self->out_.pop_front();
                       if (!self->out_.empty()) self->do_write();
                     });
  }

  net::io_context& ioc_;
  ssl::context& ctx_;
  uint16_t port_;
  int index_;
  std::vector<Member>& members_;
  Stats& stats_;
  std::map<uint64_t, std::string>& confirmed_;
  std::vector<std::map<uint64_t, int>>& received_;
  std::unique_ptr<websocket::stream<beast::ssl_stream<beast::tcp_stream>>> ws_;
  beast::flat_buffer buf_;
  std::deque<std::string> out_;
  std::vector<std::string> acks_;
  net::steady_timer send_timer_;
  net::steady_timer ack_timer_;
  net::steady_timer retry_timer_;
  std::mt19937 rng_;
  Clock::time_point until_;
  int interval_ms_ = 1000;
  uint32_t seq_ = 0;
  int generation_ = 0;
  bool ready_ = false;
  bool writing_ = false;
  bool stopping_ = false;
};

// v is taken by value, so the sort works on a copy. The index is floor(p * (n-1)): with 101
// samples, p = 0.99 picks index 99 and p = 1 the maximum.
double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t i = static_cast<size_t>(p * static_cast<double>(v.size() - 1));
  return v[i];
}

// Runs the io_context in 50 ms slices until the deadline, checking done between slices. restart is
// needed because run_for leaves the context stopped once it runs out of work.
void run_until(net::io_context& ioc, Clock::time_point until,
               const std::function<bool()>& done = {}) {
  while (Clock::now() < until) {
    if (done && done()) return;
    ioc.run_for(std::chrono::milliseconds(50));
    if (ioc.stopped()) ioc.restart();
  }
}

}  // namespace

// A flag missing its value gets an empty string, which stoi rejects by throwing.
int main(int argc, char** argv) {
  Config c;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
    if (a == "--server")
      c.server_path = value();
    else if (a == "--clients")
      c.clients = std::stoi(value());
    else if (a == "--seconds")
      c.seconds = std::stoi(value());
    else if (a == "--interval-ms")
      c.interval_ms = std::stoi(value());
    else if (a == "--restart")
      c.restart = true;
    else {
      std::fprintf(stderr,
                   "usage: tl-server-load --server PATH [--clients N] [--seconds S] [--interval-ms "
                   "MS] [--restart]\n");
      return 2;
    }
  }
  if (c.server_path.empty() || c.clients < 2) {
    std::fprintf(stderr, "load: --server PATH is required, and at least 2 clients\n");
    return 2;
  }
  // Raises the open-file limit to its hard maximum, since every client holds a socket.
  rlimit rl{};
  getrlimit(RLIMIT_NOFILE, &rl);
  rl.rlim_cur = rl.rlim_max;
  setrlimit(RLIMIT_NOFILE, &rl);
  // Ignored, so a write to a closed socket returns an error instead of ending the process.
  std::signal(SIGPIPE, SIG_IGN);

  c.dir = fs::temp_directory_path() / ("tl-server-load-" + std::to_string(getpid()));
  // Cleared first so the server starts on an empty data directory.
  fs::remove_all(c.dir);
  uint16_t port = free_port();
  ServerProcess server(c, port);
  server.start();
  ssl::context ctx(ssl::context::tls_client);
  // dev-ca.pem and first-invite are read from the server's data directory once start has returned.
  ctx.load_verify_file((c.dir / "dev-ca.pem").string());
  ctx.set_verify_mode(ssl::verify_peer);

  std::mt19937 rng(42);
  std::vector<Member> members;
  std::string first;
  std::ifstream(c.dir / "first-invite") >> first;
  Json reg = key_upload(rng);
  reg["handle"] = "load0";
  reg["invite"] = first;
  // Member 0 registers with the first invite, then creates one invite with 1000 uses, which every
  // other member registers with.
  auto admin = https(ctx, port, "POST", "/v2/register", reg);
  members.push_back(Member{admin["accountId"], admin["token"]});
  std::string invite =
      https(ctx, port, "POST", "/v2/invites", Json{{"uses", 1000}}, members[0].token)["code"];
  for (int i = 1; i < c.clients; ++i) {
    Json r = key_upload(rng);
    r["handle"] = "load" + std::to_string(i);
    r["invite"] = invite;
    auto m = https(ctx, port, "POST", "/v2/register", r);
    members.push_back(Member{m["accountId"], m["token"]});
  }
  // Memory with all members registered but no sockets open.
  long rss_empty = rss_kib(server.pid());

  net::io_context ioc;
  Stats stats;
  std::map<uint64_t, std::string> confirmed;
  // One map per member, indexed like clients.
  std::vector<std::map<uint64_t, int>> received(members.size());
  std::vector<std::shared_ptr<Client>> clients;
  for (int i = 0; i < c.clients; ++i) {
    clients.push_back(
        std::make_shared<Client>(ioc, ctx, port, i, members, stats, confirmed, received));
    clients.back()->set_interval(c.interval_ms);
    clients.back()->connect();
  }
  auto all_ready = [&] {
    return std::all_of(clients.begin(), clients.end(), [](auto& cl) { return cl->ready(); });
  };
  // Up to 60 s for every client to receive ready; otherwise the run ends with status 1.
  run_until(ioc, Clock::now() + std::chrono::seconds(60), all_ready);
  if (!all_ready()) {
    std::fprintf(stderr, "load: not every client logged in\n");
    return 1;
  }
  // A 2 s settle before sampling memory with all sockets idle.
  run_until(ioc, Clock::now() + std::chrono::seconds(2));
  long rss_idle = rss_kib(server.pid());

  auto start = Clock::now();
  auto until = start + std::chrono::seconds(c.seconds);
  // All clients stop sending at the same deadline.
  for (auto& cl : clients) cl->start_sending(until);
  long rss_peak = 0;
  bool restarted = false;
  while (Clock::now() < until) {
    // One-second slices, so memory is sampled about once a second.
    run_until(ioc, std::min(until, Clock::now() + std::chrono::seconds(1)));
    rss_peak = std::max(rss_peak, rss_kib(server.pid()));
    // Once, at half the run, the server is killed and restarted on the same port and data. Clients
    // see their connections fail and retry every second until it is back.
    if (c.restart && !restarted && Clock::now() >= start + std::chrono::seconds(c.seconds / 2)) {
      std::fprintf(stderr, "load: killing the server (SIGKILL) and starting it again\n");
      server.kill(SIGKILL);
      server.start();
      restarted = true;
    }
  }
  // Let the last envelopes arrive and be acknowledged.
  run_until(ioc, Clock::now() + std::chrono::seconds(c.restart ? 10 : 5));
  // Sampled before the clients stop, while their sockets are still open.
  long rss_after = rss_kib(server.pid());
  for (auto& cl : clients) cl->stop();
  // Gives the cancelled handlers a moment to run.
  ioc.run_for(std::chrono::milliseconds(200));

  // A confirmed send is lost when no member's received map holds its key; sends never confirmed
  // are not counted.
  uint64_t lost = 0;
  for (const auto& [key, server_id] : confirmed) {
    size_t to = 0;
    bool found = false;
    for (to = 0; to < received.size() && !found; ++to) found = received[to].count(key) > 0;
    if (!found) ++lost;
  }
  uint64_t total_received = 0;
  for (const auto& r : received) total_received += r.size();
  // The rate uses the planned run length, without the drain period.
  double seconds = std::chrono::duration<double>(until - start).count();
  std::printf("clients %d, %d s, one message per client every %d ms%s\n", c.clients, c.seconds,
              c.interval_ms, restarted ? ", server killed and restarted half-way" : "");
  std::printf(
      "confirmed sends %llu (%.0f/s), received %llu, lost %llu, duplicates %llu, "
      "redelivered after reconnect %llu, send errors %llu, skipped while offline %llu, reconnects "
      "%llu\n",
      static_cast<unsigned long long>(stats.confirmed), stats.confirmed / seconds,
      static_cast<unsigned long long>(total_received), static_cast<unsigned long long>(lost),
      static_cast<unsigned long long>(stats.duplicates),
      static_cast<unsigned long long>(stats.redeliveries),
      static_cast<unsigned long long>(stats.send_errors),
      static_cast<unsigned long long>(stats.skipped),
      static_cast<unsigned long long>(stats.reconnects));
  std::printf("send->receive latency ms: p50 %.2f, p99 %.2f, max %.2f\n",
              percentile(stats.latencies_ms, 0.5), percentile(stats.latencies_ms, 0.99),
              percentile(stats.latencies_ms, 1.0));
  std::printf(
      "server RSS KiB: no sockets %ld, %d idle sockets %ld, peak under load %ld, after %ld\n",
      rss_empty, c.clients, rss_idle, rss_peak, rss_after);
  server.kill(SIGTERM);
  fs::remove_all(c.dir);
  // Exit 0 only with no loss and no same-connection duplicates; redeliveries after a reconnect do
  // not fail the run.
  return lost == 0 && stats.duplicates == 0 ? 0 : 1;
}
