// The network layer: TLS listener, HTTP/1.1 sessions and WebSocket sessions on one thread.
// This is the only file that sees Boost.Beast; the logic lives in Api, LiveSession and Service.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <chrono>
#include <cstdio>
#include <deque>
#include <memory>
#include <thread>

#include <nlohmann/json.hpp>

#include "tl/server/core.hpp"
#include "tl/server/cors.hpp"
#include "tl/server/server.hpp"

namespace tl::server {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;
using namespace std::chrono_literals;

namespace {

using TlsStream = beast::ssl_stream<beast::tcp_stream>;

HttpResponse error_json(int status, const std::string& code, const std::string& message) {
  HttpResponse r;
  r.status = status;
  r.body = nlohmann::json{{"error", code}, {"message", message}}.dump();
  return r;
}

// A body that sends one slice of a file, read piece by piece.
struct FileSliceBody {
  // value_type owns fd: a move hands the descriptor over and sets the source to -1, so only one
  // destructor closes it.
  class value_type {
   public:
    value_type() = default;
    value_type(const value_type&) = delete;
    value_type& operator=(const value_type&) = delete;
    value_type(value_type&& o) noexcept : fd(o.fd), offset(o.offset), length(o.length) {
      o.fd = -1;
    }
    // Move assignment swaps descriptors, so the moved-from object's destructor later closes the
    // descriptor this object held before.
    value_type& operator=(value_type&& o) noexcept {
      std::swap(fd, o.fd);
      offset = o.offset;
      length = o.length;
      return *this;
    }
    ~value_type() {
      if (fd >= 0) ::close(fd);
    }
    int fd = -1;
    uint64_t offset = 0;
    uint64_t length = 0;
  };

  static uint64_t size(const value_type& v) { return v.length; }

  class writer {
   public:
    using const_buffers_type = net::const_buffer;
    template <bool isRequest, class Fields>
    writer(http::header<isRequest, Fields>&, value_type& body) : body_(body) {}
    void init(beast::error_code& ec) { ec = {}; }
    // Each call reads at most 64 KiB with pread at offset + done_, which leaves the file position
    // alone; the bool tells the serializer whether more follows. A read of zero or less before
    // length bytes are sent, as when the file shrank after opening, fails the write with io_error.
    boost::optional<std::pair<const_buffers_type, bool>> get(beast::error_code& ec) {
      ec = {};
      if (done_ >= body_.length) return boost::none;
      // For example, a 150000-byte slice goes out as 65536, 65536 and 18928 bytes.
      size_t want = static_cast<size_t>(std::min<uint64_t>(sizeof buf_, body_.length - done_));
      ssize_t n = ::pread(body_.fd, buf_, want, static_cast<off_t>(body_.offset + done_));
      if (n <= 0) {
        ec = beast::errc::make_error_code(beast::errc::io_error);
        return boost::none;
      }
      done_ += static_cast<uint64_t>(n);
      return {{net::const_buffer(buf_, static_cast<size_t>(n)), done_ < body_.length}};
    }

   private:
    value_type& body_;
    uint64_t done_ = 0;
    // The buffer lives inside the writer, so each response being written holds its own 64 KiB.
    char buf_[65536];
  };
};

}  // namespace

struct Server::Impl {
  explicit Impl(Options o);
  ~Impl() {
    // The core is told the server is stopping before the members are destroyed.
    if (core) core->set_stopping();
  }

  Options options;
  std::unique_ptr<Core> core;
  ssl::context tls{ssl::context::tls_server};
  // The concurrency hint of 1 matches the single thread that start runs the context on.
  net::io_context ioc{1};
  tcp::acceptor acceptor{ioc};
  net::steady_timer sweep_timer{ioc};
  std::thread thread;
  bool running = false;

  void accept();
  void schedule_sweep();
};

namespace {

// ---- WebSocket sessions ---------------------------------------------------------------------

class WsSession : public LiveLink, public std::enable_shared_from_this<WsSession> {
 public:
  enum class Kind { kLive, kProvision };

  // Takes over the TLS stream from an HttpSession that has already read the upgrade request.
  WsSession(Server::Impl& srv, TlsStream&& stream, Kind kind)
      : srv_(srv), ws_(std::move(stream)), kind_(kind), timer_(ws_.get_executor()) {}
  ~WsSession() override { finish(); }

  void accept(http::request<http::string_body> req) {
    // The TCP deadline is switched off, and the WebSocket's suggested server timeouts handle the
    // handshake and idle limits instead.
    beast::get_lowest_layer(ws_).expires_never();
    ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    // The WebSocket layer refuses incoming messages larger than the frame limit.
    ws_.read_message_max(srv_.core->limits().frame);
    ws_.async_accept(req,
                     [self = shared_from_this()](beast::error_code ec) { self->on_accept(ec); });
  }

  // Outgoing frames queue and go out one write at a time. If the queue grows past outgoing_frames
  // entries or outgoing_bytes, the peer counts as too slow and the connection closes instead of
  // buffering more.
  void send_text(std::string frame) override {
    if (closing_ || finished_) return;
    queued_bytes_ += frame.size();
    queue_.push_back(std::move(frame));
    const Limits& l = srv_.core->limits();
    if (static_cast<int64_t>(queue_.size()) > l.outgoing_frames ||
        queued_bytes_ > l.outgoing_bytes) {
      close(kClosePolicy, "not reading fast enough");
      return;
    }
    if (!writing_) do_write();
  }

  void close(int code, std::string reason) override {
    if (closing_ || finished_) return;
    closing_ = true;
    timer_.cancel();
    // Drop what is not yet on the wire; queued envelopes stay in the database.
    while (queue_.size() > (writing_ ? 1u : 0u)) {
      queued_bytes_ -= queue_.back().size();
      queue_.pop_back();
    }
    close_reason_.code = static_cast<websocket::close_code>(code);
    close_reason_.reason = reason;
    // While a write is pending, on_write sends the close frame once that write ends, since only
    // one write may be outstanding.
    if (!writing_) do_close();
  }

 private:
  void on_accept(beast::error_code ec) {
    if (ec) return finish();
    if (kind_ == Kind::kLive) {
      live_ = srv_.core->live(*this);
      // The live handler starts without a login; this timer closes the connection if none arrives
      // within auth_timeout_seconds.
      timer_.expires_after(std::chrono::seconds(srv_.core->limits().auth_timeout_seconds));
      // A weak pointer lets the session be destroyed while the timer waits; cancel in close or
      // finish delivers an error code, which skips the check.
      timer_.async_wait([weak = weak_from_this()](beast::error_code e) {
        auto self = weak.lock();
        if (!e && self && self->live_ && !self->live_->authenticated()) {
          self->close(kClosePolicy, "no login in time");
        }
      });
    } else {
      // A provisioning session registers itself under a new address and sends that address as its
      // first frame; when no address is given it closes with code 1013.
      auto address = srv_.core->open_provisioning(this);
      if (!address) {
        close(1013, "too many devices are linking right now");
      } else {
        address_ = *address;
        send_text(nlohmann::json{{"t", "address"}, {"address", address_}}.dump());
        // The connection stays open 60 seconds longer than the link code lasts.
        timer_.expires_after(std::chrono::seconds(srv_.core->limits().link_code_seconds + 60));
        timer_.async_wait([weak = weak_from_this()](beast::error_code e) {
          auto self = weak.lock();
          if (!e && self) self->close(1000, "the code expired");
        });
      }
    }
    do_read();
  }

  void do_read() {
    // The captured shared pointer keeps the session alive while a read is pending; once a read
    // fails, finish runs and the last reference can drop.
    ws_.async_read(
        buffer_, [self = shared_from_this()](beast::error_code ec, size_t) { self->on_read(ec); });
  }

  void on_read(beast::error_code ec) {
    if (ec) return finish();
    if (!closing_) {
      // A binary message closes the connection with code 1003.
      if (!ws_.got_text()) {
        close(1003, "frames are JSON text");
      } else if (live_) {
        std::string text = beast::buffers_to_string(buffer_.data());
        // The buffer is emptied before on_text, which may queue writes or close the session.
        buffer_.consume(buffer_.size());
        live_->on_text(text);
      }
    }
    // This clears the buffer on the paths that did not hand the text over.
    buffer_.consume(buffer_.size());
    do_read();
  }

  void do_write() {
    writing_ = true;
    ws_.text(true);
    ws_.async_write(
        net::buffer(queue_.front()),
        [self = shared_from_this()](beast::error_code ec, size_t) { self->on_write(ec); });
  }

  void on_write(beast::error_code ec) {
    writing_ = false;
    // The front entry is the frame just written, so it is popped whatever the outcome.
    queued_bytes_ -= queue_.front().size();
    queue_.pop_front();
    if (ec) {
      queue_.clear();
      queued_bytes_ = 0;
      return;  // the read side sees the failure and finishes
    }
    // close held back its close frame until this write finished.
    if (closing_) return do_close();
    if (!queue_.empty()) do_write();
  }

  void do_close() {
    ws_.async_close(close_reason_, [self = shared_from_this()](beast::error_code) {});
  }

  void finish() {
    // finish acts only once, on the first read error or on destruction: it tells the live handler
    // the connection ended and releases the provisioning address.
    if (finished_) return;
    finished_ = true;
    timer_.cancel();
    if (live_) {
      live_->on_closed();
      live_.reset();
    }
    if (!address_.empty()) srv_.core->close_provisioning(address_);
    queue_.clear();
    queued_bytes_ = 0;
  }

  Server::Impl& srv_;
  websocket::stream<TlsStream> ws_;
  Kind kind_;
  net::steady_timer timer_;
  beast::flat_buffer buffer_;
  std::unique_ptr<LiveHandler> live_;
  std::string address_;
  std::deque<std::string> queue_;
  uint64_t queued_bytes_ = 0;
  bool writing_ = false;
  bool closing_ = false;
  bool finished_ = false;
  websocket::close_reason close_reason_;
};

// ---- HTTP sessions --------------------------------------------------------------------------

class HttpSession : public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(Server::Impl& srv, tcp::socket&& socket)
      : srv_(srv), stream_(std::move(socket), srv.tls) {
    beast::error_code ec;
    auto ep = beast::get_lowest_layer(stream_).socket().remote_endpoint(ec);
    // remote_ holds the peer's address as text, or "?" when it cannot be read.
    remote_ = ec ? std::string("?") : ep.address().to_string();
  }

  void run() {
    // The TLS handshake must finish within 15 seconds; if it fails, the session is dropped without
    // a response.
    beast::get_lowest_layer(stream_).expires_after(15s);
    stream_.async_handshake(ssl::stream_base::server,
                            [self = shared_from_this()](beast::error_code ec) {
                              if (!ec) self->read_header();
                            });
  }

 private:
  void read_header() {
    // Each request gets a fresh parser, since one request_parser handles one message.
    parser_.emplace();
    parser_->header_limit(16 * 1024);
    // The real limit depends on the target; it is checked once the header is in.
    const Limits& l = srv_.core->limits();
    // The body limit starts at the largest of the per-route limits and is narrowed in on_header
    // once the method and target are known.
    parser_->body_limit(std::max({l.json_body, l.small_attachment, l.upload_piece}));
    // A new connection gets 30 seconds to send its first header; later requests on a kept-alive
    // connection get 75 seconds.
    beast::get_lowest_layer(stream_).expires_after(first_ ? 30s : 75s);
    first_ = false;
    http::async_read_header(
        stream_, buffer_, *parser_,
        [self = shared_from_this()](beast::error_code ec, size_t) { self->on_header(ec); });
  }

  void on_header(beast::error_code ec) {
    if (ec == http::error::body_limit) return too_big();
    if (ec) return shutdown();
    auto& req = parser_->get();
    if (websocket::is_upgrade(req)) {
      std::string_view target(req.target().data(), req.target().size());
      // The query is dropped before matching, so "/v2/ws?x=1" routes as "/v2/ws".
      auto path = target.substr(0, target.find('?'));
      WsSession::Kind kind;
      if (path == "/v2/ws") {
        kind = WsSession::Kind::kLive;
      } else if (path == "/v2/provision") {
        kind = WsSession::Kind::kProvision;
      } else {
        return send_string(error_json(404, "not_found", "there is no WebSocket at this address"),
                           false);
      }
      // The TCP deadline is cleared before the stream moves to the WebSocket session; this
      // HttpSession keeps only a moved-from stream and is released once no handler holds it.
      beast::get_lowest_layer(stream_).expires_never();
      std::make_shared<WsSession>(srv_, std::move(stream_), kind)->accept(parser_->release());
      return;
    }
    std::string_view method(req.method_string().data(), req.method_string().size());
    std::string_view target(req.target().data(), req.target().size());
    uint64_t limit = srv_.core->body_limit(method, target);
    // A declared Content-Length above the route's limit is refused before any body is read.
    if (parser_->content_length() && *parser_->content_length() > limit) return too_big();
    parser_->body_limit(limit);  // for chunked bodies
    beast::get_lowest_layer(stream_).expires_after(300s);
    if (beast::iequals(req[http::field::expect], "100-continue")) {
      // Clients that wait for a go-ahead before sending a large body get one.
      auto go = std::make_shared<http::response<http::empty_body>>(http::status::continue_, 11);
      http::async_write(stream_, *go, [self = shared_from_this(), go](beast::error_code e, size_t) {
        if (e) return self->shutdown();
        self->read_body();
      });
      return;
    }
    read_body();
  }

  void read_body() {
    http::async_read(
        stream_, buffer_, *parser_,
        [self = shared_from_this()](beast::error_code e, size_t) { self->on_body(e); });
  }

  void too_big() {
    send_string(error_json(413, "too_big", "the request is larger than this server takes"), false);
  }

  void on_body(beast::error_code ec) {
    if (ec == http::error::body_limit) {
      return send_string(error_json(413, "too_big", "the request is larger than this server takes"),
                         false);
    }
    if (ec) return shutdown();
    auto& req = parser_->get();
    HttpRequest r;
    r.method = std::string(req.method_string());
    r.target = std::string(req.target());
    r.authorization = std::string(req[http::field::authorization]);
    r.range = std::string(req[http::field::range]);
    r.remote = remote_;
    r.body = std::move(req.body());
    bool keep_alive = req.keep_alive();
    // Core::handle turns the request into a response; a response that names a file is streamed
    // from disk instead of being held in memory.
    HttpResponse resp = srv_.core->handle(r);
    if (resp.file) return send_file(std::move(resp), keep_alive);
    send_string(std::move(resp), keep_alive);
  }

  template <class Body>
  void prepare(http::response<Body>& res, const HttpResponse& r, bool keep_alive) {
    res.result(static_cast<unsigned>(r.status));
    res.version(11);
    res.set(http::field::server, "tl-server");
    res.set(http::field::content_type, r.content_type);
    res.set(http::field::cache_control, "no-store");
    for (const auto& [k, v] : cors_headers()) res.set(k, v);
    // Response headers are set after the CORS headers, so a response header with the same name
    // replaces the CORS one.
    for (const auto& [k, v] : r.headers) res.set(k, v);
    res.keep_alive(keep_alive);
  }

  void send_string(HttpResponse r, bool keep_alive) {
    auto res = std::make_shared<http::response<http::string_body>>();
    prepare(*res, r, keep_alive);
    res->body() = std::move(r.body);
    res->prepare_payload();
    write(res, keep_alive);
  }

  void send_file(HttpResponse r, bool keep_alive) {
    int fd = ::open(r.file->path.c_str(), O_RDONLY | O_CLOEXEC);
    // A file that cannot be opened, for example one removed after the response was built, gets a
    // 404 instead, and the connection stays open if keep-alive was asked for.
    if (fd < 0) {
      return send_string(error_json(404, "not_found", "file expired or missing on the server"),
                         keep_alive);
    }
    auto res = std::make_shared<http::response<FileSliceBody>>();
    prepare(*res, r, keep_alive);
    res->body().fd = fd;
    res->body().offset = r.file->offset;
    // Only the bytes from offset to offset + length are sent, and prepare_payload sets
    // Content-Length from length.
    res->body().length = r.file->length;
    res->prepare_payload();
    write(res, keep_alive);
  }

  template <class Res>
  void write(std::shared_ptr<Res> res, bool keep_alive) {
    beast::get_lowest_layer(stream_).expires_after(300s);
    // Capturing res keeps the response alive until the write completes; afterwards a kept-alive
    // connection goes back to reading the next header.
    http::async_write(stream_, *res,
                      [self = shared_from_this(), res, keep_alive](beast::error_code ec, size_t) {
                        // After a write error the session is dropped without a TLS shutdown.
                        if (ec) return;
                        if (!keep_alive) return self->shutdown();
                        self->read_header();
                      });
  }

  void shutdown() {
    // The TLS close gets 5 seconds before the deadline cuts it off.
    beast::get_lowest_layer(stream_).expires_after(5s);
    stream_.async_shutdown([self = shared_from_this()](beast::error_code) {});
  }

  Server::Impl& srv_;
  TlsStream stream_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  std::string remote_;
  bool first_ = true;
};

}  // namespace

// ---- Server ---------------------------------------------------------------------------------

Server::Impl::Impl(Options o) : options(std::move(o)) {
  // SSLv2, SSLv3, TLS 1.0 and TLS 1.1 are turned off, which leaves TLS 1.2 and later.
  tls.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                  ssl::context::no_sslv3 | ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1 |
                  ssl::context::single_dh_use);
  beast::error_code ec;
  tls.use_certificate_chain_file(options.cert.string(), ec);
  // A certificate or key that cannot be loaded stops start-up with an exception naming the file.
  if (ec)
    throw std::runtime_error("server: cannot use the certificate " + options.cert.string() + ": " +
                             ec.message());
  tls.use_private_key_file(options.key.string(), ssl::context::pem, ec);
  if (ec)
    throw std::runtime_error("server: cannot use the key " + options.key.string() + ": " +
                             ec.message());
  // The Core is built only after TLS setup has succeeded.
  core = std::make_unique<Core>(options);
}

void Server::Impl::accept() {
  acceptor.async_accept([this](beast::error_code ec, tcp::socket socket) {
    // operation_aborted means the acceptor was closed, so the loop ends; any other error skips
    // that one connection and accepting goes on.
    if (ec == net::error::operation_aborted) return;
    if (!ec) {
      beast::error_code ignored;
      // Nagle's algorithm is turned off so small writes go out without waiting; a failure to set
      // this is ignored.
      socket.set_option(tcp::no_delay(true), ignored);
      std::make_shared<HttpSession>(*this, std::move(socket))->run();
    }
    accept();
  });
}

void Server::Impl::schedule_sweep() {
  // core->sweep runs every 60 seconds on the network thread, so it never overlaps request
  // handling; a cancelled timer ends the cycle.
  sweep_timer.expires_after(60s);
  sweep_timer.async_wait([this](beast::error_code ec) {
    if (ec) return;
    core->sweep();
    schedule_sweep();
  });
}

Server::Server(Options options) {
  std::filesystem::create_directories(options.data_dir);
  // replace sets the data directory to owner read, write and execute only (0700), even when it
  // already existed with wider permissions.
  std::filesystem::permissions(options.data_dir, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::replace);
  impl_ = std::make_unique<Impl>(std::move(options));
}

Server::~Server() {
  stop();
}

uint16_t Server::start() {
  auto& i = *impl_;
  auto address = net::ip::make_address(i.options.listen_host);
  // A listen_port of 0 lets the system pick a port; the actual one is read back below and
  // returned.
  tcp::endpoint ep(address, i.options.listen_port);
  i.acceptor.open(ep.protocol());
  i.acceptor.set_option(net::socket_base::reuse_address(true));
  i.acceptor.bind(ep);
  i.acceptor.listen(net::socket_base::max_listen_connections);
  uint16_t port = i.acceptor.local_endpoint().port();
  // The public address follows the real port when none was given.
  i.core->set_listen_port(port);
  i.accept();
  i.schedule_sweep();
  i.running = true;
  // From here on, all io_context work runs on this thread; the captured i stays valid until stop
  // joins the thread.
  i.thread = std::thread([&i] {
    for (;;) {
      try {
        // An exception thrown by a handler escapes run; it is logged and run is entered again, so
        // one failed connection does not stop the server. run returns once the context is stopped.
        i.ioc.run();
        return;
      } catch (const std::exception& e) {
        std::fprintf(stderr, "server: a connection failed: %s\n", e.what());
      }
    }
  });
  return port;
}

void Server::stop() {
  // A second call, including the one from the destructor, does nothing.
  if (!impl_ || !impl_->running) return;
  impl_->running = false;
  impl_->ioc.stop();
  // join waits for the handler that is running to return.
  if (impl_->thread.joinable()) impl_->thread.join();
}

const std::string& Server::first_invite() const {
  return impl_->core->first_invite();
}

}  // namespace tl::server
