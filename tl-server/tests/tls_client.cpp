#include "tls_client.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <deque>
#include <stdexcept>

namespace tl::server::test {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;

// Parsing with exceptions disabled means a body that is not JSON, an empty one included, yields
// nlohmann's discarded value instead of throwing.
Json Response::json() const {
  auto j = Json::parse(body, nullptr, false);
  return j;
}

// Exact lookup in a map filled with lower-case names, so the name must be passed lower-case; a
// missing header gives an empty string, indistinguishable from an empty value.
std::string Response::header(const std::string& name) const {
  auto it = headers.find(name);
  return it == headers.end() ? std::string() : it->second;
}

namespace {

// load_verify_file throws if the CA file cannot be read, and verify_peer makes the handshake fail
// for any certificate that does not chain to that CA.
std::unique_ptr<ssl::context> client_context(const std::filesystem::path& ca) {
  auto ctx = std::make_unique<ssl::context>(ssl::context::tls_client);
  ctx->load_verify_file(ca.string());
  ctx->set_verify_mode(ssl::verify_peer);
  return ctx;
}

void connect_tls(net::io_context& ioc, beast::ssl_stream<beast::tcp_stream>& stream,
                 uint16_t port) {
  if (!SSL_set_tlsext_host_name(stream.native_handle(), "localhost")) {
    throw std::runtime_error("test client: SNI failed");
  }
  stream.set_verify_callback(ssl::host_name_verification("localhost"));
  beast::get_lowest_layer(stream).expires_after(std::chrono::seconds(20));
  beast::get_lowest_layer(stream).connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
  stream.handshake(ssl::stream_base::client);
  (void)ioc;
}

}  // namespace

// Holds the TLS context shared by every request; the io_context only serves synchronous calls, so
// it is never run.
struct HttpClient::Impl {
  uint16_t port;
  net::io_context ioc;
  std::unique_ptr<ssl::context> ctx;
};

HttpClient::HttpClient(uint16_t port, std::filesystem::path ca) : impl_(std::make_unique<Impl>()) {
  impl_->port = port;
  impl_->ctx = client_context(ca);
}

HttpClient::~HttpClient() = default;

// One request per connection: keep_alive(false) lets the read end with the server's close, and the
// stream is shut down and dropped on return. Headers from the map are set last, so they replace
// the defaults above, for example a different Content-Type.
Response HttpClient::send(const Request& r, const std::map<std::string, std::string>& headers) {
  beast::ssl_stream<beast::tcp_stream> stream(impl_->ioc, *impl_->ctx);
  connect_tls(impl_->ioc, stream, impl_->port);
  http::request<http::string_body> req;
  req.method_string(r.method);
  req.target(r.target);
  req.version(11);
  req.set(http::field::host, "localhost");
  if (!r.token.empty()) req.set(http::field::authorization, "Bearer " + r.token);
  if (!r.range.empty()) req.set(http::field::range, r.range);
  if (!r.body.empty() && r.json_body) req.set(http::field::content_type, "application/json");
  for (const auto& [name, value] : headers) req.set(name, value);
  req.body() = r.body;
  req.keep_alive(false);
  req.prepare_payload();
  http::write(stream, req);
  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  // Raises the parser's body cap to 256 MiB (256 << 20 = 268435456 bytes) so large responses are
  // read whole.
  parser.body_limit(256u << 20);
  beast::error_code ec;
  http::read(stream, buffer, parser, ec);
  // A failed read throws, while any HTTP status, 4xx and 5xx included, is returned as a Response.
  if (ec) throw std::runtime_error("test client: " + ec.message());
  Response out;
  auto& res = parser.get();
  out.status = static_cast<int>(res.result_int());
  out.body = res.body();
  // Names are lower-cased so lookups ignore case; a repeated header keeps only its last value.
  for (const auto& f : res) {
    std::string name(f.name_string());
    for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    out.headers[name] = std::string(f.value());
  }
  // The error from the TLS shutdown is left in ec unchecked, so a connection the server already
  // dropped does not fail the request.
  stream.shutdown(ec);
  return out;
}

Response HttpClient::get(const std::string& target, const std::string& token) {
  // The trailing fields are an empty range and json_body = true; Content-Type is still omitted
  // because the body is empty.
  return send(Request{"GET", target, "", token, "", true});
}

Response HttpClient::post(const std::string& target, const Json& body, const std::string& token) {
  return send(Request{"POST", target, body.dump(), token, "", true});
}

Response HttpClient::put(const std::string& target, const Json& body, const std::string& token) {
  return send(Request{"PUT", target, body.dump(), token, "", true});
}

Response HttpClient::del(const std::string& target, const std::string& token) {
  return send(Request{"DELETE", target, "", token, "", true});
}

// Writes the request head by hand so Content-Length can promise more bytes than are sent, then
// closes the TCP socket without a TLS close_notify, leaving the server with a truncated body.
void HttpClient::send_cut_off(const std::string& method, const std::string& target,
                              const std::string& token, uint64_t declared_length,
                              const std::string& partial) {
  beast::ssl_stream<beast::tcp_stream> stream(impl_->ioc, *impl_->ctx);
  connect_tls(impl_->ioc, stream, impl_->port);
  std::string head = method + " " + target +
                     " HTTP/1.1\r\nHost: localhost\r\nAuthorization: Bearer " + token +
                     "\r\nContent-Length: " + std::to_string(declared_length) + "\r\n\r\n";
  net::write(stream, net::buffer(head));
  net::write(stream, net::buffer(partial));
  beast::error_code ec;
  beast::get_lowest_layer(stream).socket().shutdown(tcp::socket::shutdown_both, ec);
  beast::get_lowest_layer(stream).socket().close(ec);
}

// frames, closed and close_code are only written by the read handler, which runs on the calling
// thread inside run_one_until.
struct WsClient::Impl {
  net::io_context ioc;
  std::unique_ptr<ssl::context> ctx;
  std::unique_ptr<websocket::stream<beast::ssl_stream<beast::tcp_stream>>> ws;
  beast::flat_buffer buffer;
  std::deque<std::string> frames;
  bool closed = false;
  int close_code = 0;

  // Each completed message is copied out whole and the buffer emptied before the next read starts,
  // so frames never merge. Any read error, a close frame or a dropped socket alike, ends the loop
  // and records the code from reason().
  void arm() {
    ws->async_read(buffer, [this](beast::error_code ec, size_t) {
      if (ec) {
        closed = true;
        close_code = ws->reason().code;
        return;
      }
      frames.push_back(beast::buffers_to_string(buffer.data()));
      buffer.consume(buffer.size());
      arm();
    });
  }

  // Returns as soon as a frame is queued, the socket is closed or the deadline passes. restart is
  // needed because an io_context that ran out of work stays stopped and later run calls would
  // return at once.
  void run_for(std::chrono::steady_clock::time_point until) {
    while (frames.empty() && !closed && std::chrono::steady_clock::now() < until) {
      if (ioc.stopped()) ioc.restart();
      ioc.run_one_until(until);
    }
  }
};

WsClient::WsClient(uint16_t port, std::filesystem::path ca, const std::string& path)
    : impl_(std::make_unique<Impl>()) {
  impl_->ctx = client_context(ca);
  impl_->ws = std::make_unique<websocket::stream<beast::ssl_stream<beast::tcp_stream>>>(
      impl_->ioc, *impl_->ctx);
  connect_tls(impl_->ioc, impl_->ws->next_layer(), port);
  // Lifts the 20-second connect deadline so an idle socket waiting for pushes is not timed out.
  beast::get_lowest_layer(*impl_->ws).expires_never();
  impl_->ws->read_message_max(64u << 20);
  impl_->ws->handshake("localhost", path);
  // Starts the background read; it only progresses while one of the pumping methods runs the
  // io_context.
  impl_->arm();
}

WsClient::~WsClient() {
  try {
    close();
  } catch (...) {
  }
}

// Pumps the io_context until the write completes or 10 seconds pass; the read handler can run
// meanwhile, so frames may queue during a send. Throws on an error or on time-out.
void WsClient::send(const std::string& text) {
  bool done = false;
  beast::error_code result;
  impl_->ws->text(true);
  impl_->ws->async_write(net::buffer(text), [&](beast::error_code ec, size_t) {
    result = ec;
    done = true;
  });
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done && std::chrono::steady_clock::now() < until) {
    if (impl_->ioc.stopped()) impl_->ioc.restart();
    impl_->ioc.run_one_until(until);
  }
  if (!done || result) throw std::runtime_error("test client: send failed");
}

// Queued frames are handed out first even after the socket closed, so messages received before a
// close are not lost; nullopt comes only once the queue is empty.
std::optional<std::string> WsClient::next(std::chrono::milliseconds timeout) {
  impl_->run_for(std::chrono::steady_clock::now() + timeout);
  if (impl_->frames.empty()) return std::nullopt;
  std::string f = std::move(impl_->frames.front());
  impl_->frames.pop_front();
  return f;
}

std::optional<Json> WsClient::next_json(std::chrono::milliseconds timeout) {
  auto f = next(timeout);
  if (!f) return std::nullopt;
  // A frame that is not JSON comes back as a discarded value, not nullopt.
  return Json::parse(*f, nullptr, false);
}

// Frames arriving while waiting are thrown away, so only the close is observed.
int WsClient::wait_closed(std::chrono::milliseconds timeout) {
  auto until = std::chrono::steady_clock::now() + timeout;
  while (!impl_->closed && std::chrono::steady_clock::now() < until) {
    impl_->frames.clear();
    if (impl_->ioc.stopped()) impl_->ioc.restart();
    impl_->ioc.run_one_until(until);
  }
  return impl_->closed ? impl_->close_code : 0;
}

bool WsClient::closed() const {
  return impl_->closed;
}

// Marks closed directly so closed() and wait_closed report it at once, and a second call does
// nothing.
void WsClient::close() {
  if (impl_->closed) return;
  // Drop the connection without the closing handshake (like a lost network).
  beast::error_code ec;
  beast::get_lowest_layer(*impl_->ws).socket().shutdown(tcp::socket::shutdown_both, ec);
  beast::get_lowest_layer(*impl_->ws).socket().close(ec);
  impl_->closed = true;
}

}  // namespace tl::server::test
