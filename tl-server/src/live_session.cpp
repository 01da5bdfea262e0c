/*
 * Runs the protocol for one live connection over a LiveLink. Until an auth frame succeeds nothing
 * else is accepted; after it the session is attached to the Service and stored envelopes stream
 * out. Flow control happens in pump, which sends stored envelopes after last_pushed_ while fewer
 * than kWindow are unacknowledged and their body bytes stay under kWindowBytes. Each ack frees
 * room and calls pump again. on_closed acts only once, whether called by the link or by the
 * destructor: it detaches the session and records the device's last activity.
 */
#include "tl/server/live_session.hpp"

#include <cstdio>

#include "tl/server/api_error.hpp"
#include "tl/server/frames.hpp"
#include "tl/server/util.hpp"

namespace tl::server {

std::string msg_frame(const Envelope& e, bool ephemeral) {
  // An envelope whose seq is not positive gets an empty serverId, which parse_ack skips, so such a
  // message cannot be acked.
  Json j{{"t", "msg"},       {"serverId", e.seq > 0 ? std::to_string(e.seq) : std::string()},
         {"from", e.sender}, {"type", e.type},
         {"body", e.body},   {"ts", e.ts}};
  if (e.sender_device > 0) j["fromDevice"] = e.sender_device;
  if (ephemeral) j["ephemeral"] = true;
  return j.dump();
}

LiveSession::LiveSession(Service& service, LiveLink& link) : service_(service), link_(link) {}

LiveSession::~LiveSession() {
  on_closed();
}

void LiveSession::on_closed() {
  if (closed_) return;
  closed_ = true;
  // A session that never logged in was never attached, so there is nothing to undo.
  if (device_) {
    service_.detach(this);
    service_.store().touch(*device_, now_ms());
    service_.send_presence(device_->account_id);
  }
}

void LiveSession::send_error(const std::string& id, const std::string& code,
                             const std::string& message) {
  Json j{{"t", "error"}, {"code", code}, {"message", message}};
  if (!id.empty()) j["id"] = id;
  link_.send_text(j.dump());
}

void LiveSession::on_text(std::string_view text) {
  // Errors that escape handle are logged and answered with a general error, so one failing frame
  // does not end the connection.
  if (closed_) return;
  try {
    handle(text);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "server: a live frame failed: %s\n", e.what());
    send_error("", "server_error", "the server could not do that just now");
  }
}

void LiveSession::handle(std::string_view text) {
  ClientFrame frame = parse_client_frame(text, service_.limits().frame);
  if (!device_) {
    if (auto* auth = std::get_if<AuthFrame>(&frame)) {
      on_auth(*auth);
    } else {
      // Before login, any frame other than auth closes the link, a BadFrame included.
      link_.close(kCloseBadLogin, "log in first");
    }
    return;
  }
  if (auto* bad = std::get_if<BadFrame>(&frame)) {
    send_error(bad->id, "bad_request", bad->message);
  } else if (std::holds_alternative<PingFrame>(frame)) {
    link_.send_text(R"({"t":"pong"})");
  } else if (auto* ack = std::get_if<AckFrame>(&frame)) {
    // The store is given every id, but only ids this session pushed free window room; unknown ids
    // are skipped.
    service_.store().ack(*device_, ack->ids);
    for (int64_t id : ack->ids) {
      auto it = in_flight_.find(id);
      if (it == in_flight_.end()) continue;
      in_flight_bytes_ -= it->second;
      in_flight_.erase(it);
    }
    pump();
  } else if (auto* send = std::get_if<SendFrame>(&frame)) {
    if (!service_.allow_send(*device_)) {
      send_error(send->id, "rate_limited", "too many messages at once: try again in a moment");
      return;
    }
    try {
      SendResult r = service_.deliver(*device_, send->request);
      Json devices = Json::array();
      for (auto d : r.devices) devices.push_back(d);
      link_.send_text(Json{
          {"t", "sent"},
          {"id", send->id},
          {"serverId", r.server_id},
          {"ts", r.ts},
          {"online", r.online},
          {"devices",
           devices}}.dump());
    } catch (const ApiError& e) {
      send_error(send->id, e.code(), e.what());
    }
  } else if (std::holds_alternative<AuthFrame>(frame)) {
    send_error("", "bad_request", "already logged in");
  }
}

void LiveSession::on_auth(const AuthFrame& f) {
  auto device = service_.store().device_by_token(secret_hash(f.token));
  if (!device) {
    link_.close(kCloseBadLogin, "this device's login is not known here");
    return;
  }
  device_ = *device;
  app_ = f.app;
  Json caps = Json::array();
  for (const auto& c : f.caps) caps.push_back(c);
  service_.store().set_login(*device_, caps.dump(), f.app, now_ms());
  service_.attach(this);
  link_.send_text(R"({"t":"ready"})");
  service_.send_presence(device_->account_id);
  pump();
}

void LiveSession::pump() {
  if (!device_ || closed_) return;
  // The byte test runs only before each batch, so bytes in flight can pass kWindowBytes by up to
  // one batch.
  while (in_flight_.size() < kWindow && in_flight_bytes_ < kWindowBytes) {
    auto batch = service_.store().pending(*device_, last_pushed_,
                                          static_cast<int64_t>(kWindow - in_flight_.size()));
    if (batch.empty()) return;
    for (const auto& e : batch) {
      last_pushed_ = e.seq;
      in_flight_.emplace(e.seq, e.body.size());
      in_flight_bytes_ += e.body.size();
      link_.send_text(msg_frame(e, false));
      // closed_ is checked again after each send, so no more frames go out once on_closed has run.
      if (closed_) return;
    }
  }
}

void LiveSession::push(const Envelope& e, bool ephemeral) {
  if (!device_ || closed_) return;
  // Frames pushed here are not added to in_flight_, so they take no window room.
  link_.send_text(msg_frame(e, ephemeral));
}

}  // namespace tl::server
