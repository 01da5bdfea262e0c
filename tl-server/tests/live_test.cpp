// The live WebSocket: login, confirmations, delivery, acknowledgements, presence, queues.
#include <gtest/gtest.h>

#include <set>

#include "fixture.hpp"

namespace tl::server::test {
namespace {

using namespace std::chrono_literals;

// Builds a send frame for device 1 of the member with type 3 and alert "message"; tests overwrite
// single fields of it to produce each rejected variant.
Json send_frame(const std::string& id, const Member& to, const std::string& body = "AAEC",
                bool ephemeral = false) {
  return Json{{"t", "send"}, {"id", id},     {"to", to.account_id},    {"device", 1},
              {"type", 3},   {"body", body}, {"ephemeral", ephemeral}, {"alert", "message"}};
}

// The next frame of type t, skipping others (presence notices come at any time).
std::optional<Json> next_of(WsClient& ws, const std::string& t,
                            std::chrono::milliseconds timeout = 3000ms) {
  // One deadline for the whole call: the remaining time is recomputed each turn, so a stream of
  // other frames cannot stretch the wait past timeout. Frames of other types are consumed and
  // lost.
  auto until = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < until) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    auto f = ws.next_json(left);
    if (!f) return std::nullopt;
    if ((*f)["t"] == t) return f;
  }
  return std::nullopt;
}

// Collects msg frames until none arrives for quiet (400 ms by default), so the result holds only
// what the server pushed before such a gap.
std::vector<Json> drain_msgs(WsClient& ws, std::chrono::milliseconds quiet = 400ms) {
  std::vector<Json> out;
  while (auto f = next_of(ws, "msg", quiet)) out.push_back(*f);
  return out;
}

// Members initialise in declaration order: the server starts first, then alice registers, then bob
// registers with an invite made by alice.
class Live : public ::testing::Test {
 protected:
  TestServer server;
  Member alice = register_member(server, "alice");
  Member bob = register_member(server, "bob", make_invite(server, alice));
};

TEST_F(Live, LoginAnswersReadyThenPresenceAndPong) {
  auto ws = server.ws();
  // Logs in by hand rather than through live so the ready frame and the first presence frame can
  // be checked in order.
  ws->send(
      Json{{"t", "auth"}, {"token", alice.token}, {"caps", {"sealed", "pad"}}, {"app", "0.1.175"}});
  auto ready = ws->next_json();
  ASSERT_TRUE(ready);
  EXPECT_EQ((*ready)["t"], "ready");
  auto presence = ws->next_json();
  ASSERT_TRUE(presence);
  EXPECT_EQ((*presence)["t"], "presence");
  // Alice's own device 1 is online, and apps maps the device number, as a string key, to the app
  // version sent at login.
  EXPECT_EQ((*presence)["online"], Json::array({1}));
  EXPECT_EQ((*presence)["apps"], (Json{{"1", "0.1.175"}}));
  // The pong is compared as raw text, so it must be serialised exactly this way with no further
  // members.
  ws->send(std::string(R"({"t":"ping"})"));
  EXPECT_EQ(ws->next(), R"({"t":"pong"})");
  // The capabilities of the login are what others see.
  auto devs = server.http().get("/v2/users/" + alice.account_id + "/devices", bob.token).json();
  EXPECT_EQ(devs["devices"], Json::array({1}));
  EXPECT_EQ(devs["caps"]["1"], Json::array({"sealed", "pad"}));
}

// Each case uses a fresh connection whose first frame is not a valid login; the server must close
// it with 4001 instead of answering.
TEST_F(Live, RejectedLoginsClose4001) {
  struct Case {
    const char* name;
    std::string first;
  };
  const Case cases[] = {
      {"unknown token", Json{{"t", "auth"}, {"token", std::string(64, 'a')}}.dump()},
      {"frame before auth", R"({"t":"ping"})"},
      {"send before auth", send_frame("x", bob).dump()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto ws = server.ws();
    ws->send(c.first);
    EXPECT_EQ(ws->wait_closed(), 4001);
  }
}

TEST_F(Live, SendIsConfirmedAndDeliveredToTheOnlineDevice) {
  auto a = live(server, alice);
  auto b = live(server, bob);
  a->send(send_frame("req-1", bob, "aGVsbG8="));
  auto sent = next_of(*a, "sent");
  ASSERT_TRUE(sent);
  EXPECT_EQ((*sent)["id"], "req-1");
  EXPECT_TRUE((*sent)["serverId"].is_string());
  EXPECT_TRUE((*sent)["ts"].is_number_integer());
  // Bob is connected, so the confirmation reports him online with device 1 reached.
  EXPECT_EQ((*sent)["online"], true);
  EXPECT_EQ((*sent)["devices"], Json::array({1}));
  auto msg = next_of(*b, "msg");
  ASSERT_TRUE(msg);
  EXPECT_EQ((*msg)["serverId"], (*sent)["serverId"]);
  EXPECT_EQ((*msg)["from"], alice.account_id);
  EXPECT_EQ((*msg)["fromDevice"], 1);
  EXPECT_EQ((*msg)["type"], 3);
  EXPECT_EQ((*msg)["body"], "aGVsbG8=");
  EXPECT_EQ((*msg)["ts"], (*sent)["ts"]);
  // The ephemeral member is left out for ordinary messages rather than sent as false.
  EXPECT_FALSE(msg->contains("ephemeral"));
}

TEST_F(Live, SendErrorsNameTheRequest) {
  auto a = live(server, alice);
  struct Case {
    const char* name;
    Json frame;
    const char* code;
  };
  Json unknown = send_frame("e1", bob);
  // The recipient becomes a well-formed account id that no member has.
  unknown["to"] = "00000000-0000-4000-8000-000000000000";
  Json no_device = send_frame("e2", bob);
  no_device["device"] = 7;
  Json bad_body = send_frame("e3", bob, "not base64!");
  Json bad_type = send_frame("e4", bob);
  bad_type["type"] = 6;
  Json bad_alert = send_frame("e5", bob);
  bad_alert["alert"] = "loud";
  const Case cases[] = {{"unknown account", unknown, "no_recipient"},
                        {"unknown device", no_device, "no_device"},
                        {"body not Base64", bad_body, "bad_request"},
                        {"sealed type over the socket", bad_type, "bad_request"},
                        {"unknown alert", bad_alert, "bad_request"}};
  // All cases share one connection, so a rejected send must not close the socket, and each error
  // must echo the request id.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    a->send(c.frame);
    auto err = next_of(*a, "error");
    ASSERT_TRUE(err);
    EXPECT_EQ((*err)["id"], c.frame["id"]);
    EXPECT_EQ((*err)["code"], c.code);
    EXPECT_TRUE((*err)["message"].is_string());
  }
}

TEST_F(Live, QueuedEnvelopesArriveInOrderUntilAcknowledged) {
  auto a = live(server, alice);
  std::vector<std::string> ids;
  for (int i = 0; i < 40; ++i) {
    a->send(send_frame("q" + std::to_string(i), bob, "AAAA"));
    auto sent = next_of(*a, "sent");
    ASSERT_TRUE(sent);
    // Bob has no connection yet, so every envelope is queued and reported offline.
    EXPECT_EQ((*sent)["online"], false);
    ids.push_back((*sent)["serverId"]);
  }
  // First connection: everything, in order; acknowledge the first 15, then drop.
  auto b = live(server, bob);
  auto first = drain_msgs(*b);
  ASSERT_EQ(first.size(), 40u);
  for (size_t i = 0; i < first.size(); ++i) EXPECT_EQ(first[i]["serverId"], ids[i]);
  Json acked = Json::array();
  for (int i = 0; i < 15; ++i) acked.push_back(ids[i]);
  b->send(Json{{"t", "ack"}, {"ids", acked}});
  b->send(std::string(R"({"t":"ping"})"));
  ASSERT_TRUE(next_of(*b, "pong"));  // the ack was handled before the pong
  b->close();
  // Second connection: exactly the unacknowledged ones, in order, nothing twice.
  b = live(server, bob);
  auto second = drain_msgs(*b);
  ASSERT_EQ(second.size(), 25u);
  for (size_t i = 0; i < second.size(); ++i) EXPECT_EQ(second[i]["serverId"], ids[15 + i]);
  Json rest = Json::array();
  for (int i = 15; i < 40; ++i) rest.push_back(ids[i]);
  b->send(Json{{"t", "ack"}, {"ids", rest}});
  b->send(std::string(R"({"t":"ping"})"));
  ASSERT_TRUE(next_of(*b, "pong"));
  b->close();
  b = live(server, bob);
  // With all 40 acknowledged, a third connection receives nothing within the quiet gap.
  EXPECT_TRUE(drain_msgs(*b).empty());
}

TEST_F(Live, ConfirmedEnvelopesSurviveARestart) {
  std::vector<std::string> ids;
  {
    // Alice's socket lives only in this block, so it is gone before the restart.
    auto a = live(server, alice);
    for (int i = 0; i < 10; ++i) {
      a->send(send_frame("r" + std::to_string(i), bob));
      auto sent = next_of(*a, "sent");
      ASSERT_TRUE(sent);
      ids.push_back((*sent)["serverId"]);
    }
  }
  // Every envelope confirmed with a sent frame must still be delivered after the restart, in its
  // original order.
  server.restart();
  auto b = live(server, bob);
  auto got = drain_msgs(*b);
  ASSERT_EQ(got.size(), ids.size());
  for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i]["serverId"], ids[i]);
}

TEST_F(Live, PushWindowWaitsForAcknowledgements) {
  auto a = live(server, alice);
  const int total = 300;
  // All 300 sends are written before any confirmation is read, so they pipeline on one socket.
  for (int i = 0; i < total; ++i) a->send(send_frame("w" + std::to_string(i), bob));
  for (int i = 0; i < total; ++i) ASSERT_TRUE(next_of(*a, "sent"));
  auto b = live(server, bob);
  auto first = drain_msgs(*b);
  // Bob acknowledges nothing during the first drain, so the server must stop short of the full
  // queue and wait; only the bounds are checked because the window size is not fixed here.
  ASSERT_LT(first.size(), static_cast<size_t>(total));
  ASSERT_GT(first.size(), 0u);
  Json ids = Json::array();
  for (const auto& m : first) ids.push_back(m["serverId"]);
  b->send(Json{{"t", "ack"}, {"ids", ids}});
  // Acknowledging the first batch lets the rest through; the two batches must cover all 300
  // exactly once, which the set of distinct ids confirms.
  auto second = drain_msgs(*b);
  EXPECT_EQ(first.size() + second.size(), static_cast<size_t>(total));
  std::set<std::string> unique;
  for (const auto& m : first) unique.insert(m["serverId"]);
  for (const auto& m : second) unique.insert(m["serverId"]);
  EXPECT_EQ(unique.size(), static_cast<size_t>(total));
}

TEST_F(Live, EphemeralEnvelopesAreNeverQueued) {
  auto a = live(server, alice);
  a->send(send_frame("t1", bob, "AAAA", true));
  auto sent = next_of(*a, "sent");
  ASSERT_TRUE(sent);
  // An ephemeral envelope to an offline device is confirmed and reported offline, and never
  // stored.
  EXPECT_EQ((*sent)["online"], false);
  auto b = live(server, bob);
  // A shorter gap is enough because nothing should be waiting.
  EXPECT_TRUE(drain_msgs(*b, 300ms).empty());
  a->send(send_frame("t2", bob, "AAAA", true));
  ASSERT_TRUE(next_of(*a, "sent"));
  auto msg = next_of(*b, "msg");
  ASSERT_TRUE(msg);
  EXPECT_EQ((*msg)["ephemeral"], true);
}

TEST_F(Live, PresenceFollowsTheAccountsDevicesOnly) {
  auto a = live(server, alice);
  // Alice first receives the presence notice about her own device.
  ASSERT_TRUE(next_of(*a, "presence"));
  auto b = live(server, bob);
  // Bob's login tells Alice nothing.
  EXPECT_FALSE(next_of(*a, "presence", 300ms));
}

TEST(LiveLimits, FullQueueAndTooManySends) {
  // A queue of 3 envelopes and a send bucket of 5 that refills at 0.001 per second, so no token
  // comes back during the test.
  TestServer server([](Limits& l) {
    l.queue_envelopes = 3;
    l.sends = Rate{0.001, 5};
  });
  Member alice = register_member(server, "alice");
  Member bob = register_member(server, "bob", make_invite(server, alice));
  auto a = live(server, alice);
  std::vector<std::string> codes;
  for (int i = 0; i < 6; ++i) {
    a->send(send_frame("l" + std::to_string(i), bob));
    auto f = a->next_json();
    while (f && (*f)["t"] == "presence") f = a->next_json();
    ASSERT_TRUE(f);
    codes.push_back((*f)["t"] == "sent" ? "sent" : (*f)["code"].get<std::string>());
  }
  // Bob is offline, so the first three sends fill his queue and the next two are refused as
  // queue_full; those refusals still used tokens, so the sixth send finds all 5 spent and gets
  // rate_limited.
  EXPECT_EQ(codes, (std::vector<std::string>{"sent", "sent", "sent", "queue_full", "queue_full",
                                             "rate_limited"}));
}

}  // namespace
}  // namespace tl::server::test
