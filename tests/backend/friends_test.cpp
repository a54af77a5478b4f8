// Friend requests, notifications, accepting, rejecting and removing friends.
#include <gtest/gtest.h>

#include "backend_process.hpp"
#include "http_client.hpp"
#include "sign_in_helpers.hpp"

namespace orv::backend::test {
namespace {

// Plays out friend requests between players over HTTP, each test on its own backend with ann and
// ben freshly registered. A request leaves a notification with its target and stays pending until
// the target accepts or rejects it; accepting puts each player in the other's list, and removing
// takes both out again. The helpers sign each call with the token of the player passed first, so a
// test reads as who does what.
class Friends : public ::testing::Test {
protected:
    BackendProcess backend;
    // The players come after backend because registering them needs it running, and members are
    // initialised in declaration order.
    nlohmann::json ann = register_player(backend, "ann");
    nlohmann::json ben = register_player(backend, "ben");

    // Hands the reply back unchecked, since many tests expect a refusal; get() below expects 200
    // itself.
    HttpReply post(const nlohmann::json& who, const std::string& path, const nlohmann::json& body) {
        return http_post(backend.url() + path, body, {bearer(who["token"])});
    }
    nlohmann::json get(const nlohmann::json& who, const std::string& path, const char* field) {
        HttpReply r = http_get(backend.url() + path, {bearer(who["token"])});
        // An EXPECT because gtest's ASSERT macros return without a value and so cannot be used in
        // a function that returns one.
        EXPECT_EQ(r.status, 200) << r.body;
        return r.json()[field];
    }
    nlohmann::json friends_of(const nlohmann::json& who) { return get(who, "/friends", "friends"); }
    nlohmann::json notifications_of(const nlohmann::json& who) { return get(who, "/notifications", "notifications"); }
};

TEST_F(Friends, RequestNotifiesTheTargetAndAcceptingMakesBothFriends) {
    ASSERT_EQ(post(ann, "/friends/request", {{"toUsername", "ben"}}).status, 200);

    nlohmann::json notes = notifications_of(ben);
    // An ASSERT, as the lines below index the first note and would be meaningless without it.
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0]["type"], "friendRequest");
    EXPECT_EQ(notes[0]["from"], "ann");
    EXPECT_EQ(notes[0]["read"], false);
    EXPECT_TRUE(notes[0]["id"].is_number_integer());
    EXPECT_FALSE(notes[0]["text"].get<std::string>().empty());
    EXPECT_FALSE(notes[0]["createdAt"].get<std::string>().empty());
    EXPECT_TRUE(friends_of(ben).empty());  // not before accepting

    ASSERT_EQ(post(ben, "/friends/accept", {{"fromUsername", "ann"}}).status, 200);
    ASSERT_EQ(post(ben, "/notifications/read", {{"notifId", notes[0]["id"]}}).status, 200);
    // Reading a notification keeps it in the list and only turns its flag.
    EXPECT_EQ(notifications_of(ben)[0]["read"], true);

    nlohmann::json of_ben = friends_of(ben);
    ASSERT_EQ(of_ben.size(), 1u);
    EXPECT_EQ(of_ben[0]["username"], "ann");
    EXPECT_EQ(of_ben[0]["id"], ann["id"]);
    EXPECT_EQ(of_ben[0]["online"], true);  // ann was active just now
    for (const char* field : {"displayName", "color", "avatarUrl"}) EXPECT_TRUE(of_ben[0].contains(field));
    nlohmann::json of_ann = friends_of(ann);
    ASSERT_EQ(of_ann.size(), 1u);
    EXPECT_EQ(of_ann[0]["username"], "ben");

    // A second accept of the same request confirms the friendship again.
    EXPECT_EQ(post(ben, "/friends/accept", {{"fromUsername", "ann"}}).status, 200);
    // The repeated accept must not add a second entry for the same friend.
    EXPECT_EQ(friends_of(ann).size(), 1u);
}

TEST_F(Friends, RequestByPublicIdAsTextOrNumber) {
    ASSERT_EQ(post(ann, "/friends/request", {{"toId", ben["id"]}}).status, 200);
    nlohmann::json cid = register_player(backend, "cid");
    // The id is registered as text, and this sends it as a number. The conversion drops leading
    // zeros, so an id like "000123" would go out as 123.
    ASSERT_EQ(post(ann, "/friends/request", {{"toId", std::stoll(cid["id"].get<std::string>())}}).status, 200);
    EXPECT_EQ(notifications_of(ben).size(), 1u);
    EXPECT_EQ(notifications_of(cid).size(), 1u);
}

TEST_F(Friends, RejectingDropsTheRequestWithoutFriendship) {
    ASSERT_EQ(post(ann, "/friends/request", {{"toUsername", "ben"}}).status, 200);
    ASSERT_EQ(post(ben, "/friends/reject", {{"fromUsername", "ann"}}).status, 200);
    EXPECT_TRUE(friends_of(ben).empty());
    EXPECT_TRUE(friends_of(ann).empty());
    // Rejecting uses the request up, so neither a late accept nor a second reject finds one.
    EXPECT_EQ(post(ben, "/friends/accept", {{"fromUsername", "ann"}}).status, 404);
    EXPECT_EQ(post(ben, "/friends/reject", {{"fromUsername", "ann"}}).status, 404);
    // ann may ask again afterwards.
    EXPECT_EQ(post(ann, "/friends/request", {{"toUsername", "ben"}}).status, 200);
}

TEST_F(Friends, RemovingEndsTheFriendshipForBoth) {
    ASSERT_EQ(post(ann, "/friends/request", {{"toUsername", "ben"}}).status, 200);
    ASSERT_EQ(post(ben, "/friends/accept", {{"fromUsername", "ann"}}).status, 200);
    // One side's call is enough: ann removes, and ben's list is emptied as well.
    ASSERT_EQ(post(ann, "/friends/remove", {{"friendUsername", "ben"}}).status, 200);
    EXPECT_TRUE(friends_of(ann).empty());
    EXPECT_TRUE(friends_of(ben).empty());
    EXPECT_EQ(post(ann, "/friends/remove", {{"friendUsername", "ben"}}).status, 404);
}

TEST_F(Friends, RefusedRequestsExplainWhy) {
    ASSERT_EQ(post(ann, "/friends/request", {{"toUsername", "ben"}}).status, 200);
    nlohmann::json dee = register_player(backend, "dee");
    // Sets up the case "the other asked first": dee's request to ann stays pending while the table
    // runs.
    ASSERT_EQ(post(dee, "/friends/request", {{"toUsername", "ann"}}).status, 200);
    // Only the player who was asked can accept. Here dee is the one asking and ann never asked
    // dee, so there is nothing to accept.
    ASSERT_EQ(post(dee, "/friends/accept", {{"fromUsername", "ann"}}).status, 404);  // no such request
    // While these run, ann has asked ben and dee has asked ann. A target that matches nobody gives
    // 404, a request to oneself or without a target 400, and one that clashes with a pending
    // request in either direction 409. An empty toId counts as an unknown player, not as a missing
    // target.
    struct Case {
        const char* label;
        nlohmann::json body;
        long status;
    } cases[] = {
        {"unknown name", {{"toUsername", "nobody"}}, 404},
        {"unknown id", {{"toId", "000001"}}, 404},
        {"empty id", {{"toId", ""}}, 404},
        {"name differs in case", {{"toUsername", "BEN"}}, 404},
        {"self by name", {{"toUsername", "ann"}}, 400},
        {"self by id", {{"toId", ann["id"]}}, 400},
        {"already pending", {{"toUsername", "ben"}}, 409},
        {"the other asked first", {{"toUsername", "dee"}}, 409},
        {"no target", nlohmann::json::object(), 400},
    };
    for (const Case& c : cases) {
        HttpReply r = post(ann, "/friends/request", c.body);
        EXPECT_EQ(r.status, c.status) << c.label;
        EXPECT_FALSE(r.json().value("error", "").empty()) << c.label;
    }
    // Works only if the refused repeat above left ann's first request pending.
    ASSERT_EQ(post(ben, "/friends/accept", {{"fromUsername", "ann"}}).status, 200);
    EXPECT_EQ(post(ann, "/friends/request", {{"toUsername", "ben"}}).status, 409);  // already friends
    EXPECT_EQ(notifications_of(ben).size(), 1u);  // refused requests notify nobody
}

TEST_F(Friends, NotificationsBelongToTheirOwner) {
    ASSERT_EQ(post(ann, "/friends/request", {{"toUsername", "ben"}}).status, 200);
    nlohmann::json id = notifications_of(ben)[0]["id"];
    // ann caused this notification but does not own it, and gets 404, the same answer as for
    // something that does not exist. The next line checks that ben's copy is still unread.
    EXPECT_EQ(post(ann, "/notifications/read", {{"notifId", id}}).status, 404);
    EXPECT_EQ(notifications_of(ben)[0]["read"], false);
    EXPECT_TRUE(notifications_of(ann).empty());
}

}  // namespace
}  // namespace orv::backend::test
