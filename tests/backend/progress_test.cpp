// Playing time and achievements reported by launchers: POST /playtime, POST
// /achievements and GET /player/summary. Records are kept per account, a record sent
// again counts once, and bad tokens, bad records and floods get a clear 4xx that
// stores nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "backend_process.hpp"
#include "http_client.hpp"
#include "sign_in_helpers.hpp"

namespace orv::backend::test {
namespace {

nlohmann::json session(const std::string& id, int game, int seconds, const std::string& day = "2026-03-01") {
    return {{"id", id}, {"gameId", game}, {"start", day + "T18:00:00Z"}, {"end", day + "T19:00:00.250Z"}, {"seconds", seconds}};
}

nlohmann::json achievement(int game, const std::string& id, const std::string& earned_at) {
    return {{"gameId", game}, {"id", id}, {"title", "Заголовок " + id}, {"description", "Описание " + id}, {"earnedAt", earned_at}};
}

class Progress : public ::testing::Test {
protected:
    BackendProcess backend;
    nlohmann::json ann = register_player(backend, "ann");

    HttpReply post(const nlohmann::json& who, const std::string& path, const nlohmann::json& body) {
        return http_post(backend.url() + path, body, {bearer(who["token"])});
    }
    // The count a successful batch was answered with.
    long accepted(const nlohmann::json& who, const std::string& path, const nlohmann::json& body) {
        HttpReply r = post(who, path, body);
        EXPECT_EQ(r.status, 200) << path << ": " << r.body;
        return r.status == 200 ? r.json().value("accepted", -1L) : -1L;
    }
    long sessions(const nlohmann::json& who, const nlohmann::json& list) { return accepted(who, "/playtime", {{"sessions", list}}); }
    long achievements(const nlohmann::json& who, const nlohmann::json& list) {
        return accepted(who, "/achievements", {{"achievements", list}});
    }
    nlohmann::json summary(const nlohmann::json& who) {
        HttpReply r = http_get(backend.url() + "/player/summary", {bearer(who["token"])});
        EXPECT_EQ(r.status, 200) << r.body;
        return r.json();
    }
};

TEST_F(Progress, SessionsAndAchievementsMakeTheAccountsSummaryWithTheNewestFiveAchievements) {
    EXPECT_EQ(summary(ann), (nlohmann::json{{"totalSeconds", 0}, {"gamesPlayed", 0}, {"achievements", 0}, {"recent", nlohmann::json::array()}}));

    EXPECT_EQ(sessions(ann, {session("s1", 3, 3600), session("s2", 3, 1800), session("s3", 7, 45)}), 3);
    // A game id may come as text of digits; it is the same game.
    EXPECT_EQ(sessions(ann, nlohmann::json::array({{{"id", "s4"}, {"gameId", "7"}, {"start", "2026-03-02T10:00:00Z"}, {"end", "2026-03-02T10:00:15+00:00"}, {"seconds", 15}}})), 1);
    EXPECT_EQ(achievements(ann, {achievement(3, "a", "2026-03-01T18:10:00Z"), achievement(3, "b", "2026-03-04T09:00:00Z"),
                                 achievement(7, "a", "2026-03-02T10:00:05Z"), achievement(7, "c", "2026-03-05T00:00:00Z"),
                                 achievement(3, "d", "2026-02-01T00:00:00Z"), achievement(7, "e", "2026-03-03T12:00:00.999Z")}),
              6);

    nlohmann::json s = summary(ann);
    EXPECT_EQ(s["totalSeconds"], 3600 + 1800 + 45 + 15);
    EXPECT_EQ(s["gamesPlayed"], 2);
    EXPECT_EQ(s["achievements"], 6);
    std::vector<std::string> order;
    for (const auto& a : s["recent"]) order.push_back(std::to_string(a["gameId"].get<int>()) + a["id"].get<std::string>());
    EXPECT_EQ(order, (std::vector<std::string>{"7c", "3b", "7e", "7a", "3a"}));
    EXPECT_EQ(s["recent"][0], (nlohmann::json{{"gameId", 7}, {"id", "c"}, {"title", "Заголовок c"}, {"description", "Описание c"},
                                              {"earnedAt", "2026-03-05T00:00:00Z"}}));

    // Another player's records are their own.
    nlohmann::json ben = register_player(backend, "ben");
    EXPECT_EQ(summary(ben)["totalSeconds"], 0);
    EXPECT_EQ(sessions(ben, nlohmann::json::array({session("s1", 3, 60)})), 1);  // the same session id as ann's
    EXPECT_EQ(achievements(ben, nlohmann::json::array({achievement(3, "a", "2026-03-01T18:10:00Z")})), 1);
    EXPECT_EQ(summary(ben)["totalSeconds"], 60);
    EXPECT_EQ(summary(ben)["achievements"], 1);
    EXPECT_EQ(summary(ann)["totalSeconds"], 3600 + 1800 + 45 + 15);
}

TEST_F(Progress, ARecordSentAgainCountsOnce) {
    nlohmann::json batch = {session("s1", 3, 600), session("s2", 3, 60)};
    EXPECT_EQ(sessions(ann, batch), 2);
    EXPECT_EQ(sessions(ann, batch), 0);  // the reply to the first was lost, say
    // A repeated id within one batch, and an id already held sent with other numbers.
    EXPECT_EQ(sessions(ann, {session("s3", 4, 10), session("s3", 4, 10), session("s1", 9, 9999)}), 1);
    nlohmann::json s = summary(ann);
    EXPECT_EQ(s["totalSeconds"], 600 + 60 + 10);
    EXPECT_EQ(s["gamesPlayed"], 2);

    nlohmann::json earned = nlohmann::json::array({achievement(3, "first", "2026-03-01T18:10:00Z")});
    EXPECT_EQ(achievements(ann, earned), 1);
    EXPECT_EQ(achievements(ann, earned), 0);
    // The same achievement id in another game is another achievement.
    EXPECT_EQ(achievements(ann, {achievement(3, "first", "2026-03-09T00:00:00Z"), achievement(4, "first", "2026-03-02T00:00:00Z")}), 1);
    s = summary(ann);
    EXPECT_EQ(s["achievements"], 2);
    EXPECT_EQ(s["recent"][1]["earnedAt"], "2026-03-01T18:10:00Z");  // the first report stands
}

TEST_F(Progress, BadTokensGet401AndStoreNothing) {
    struct Endpoint {
        const char* method;
        const char* path;
        nlohmann::json body;
    } endpoints[] = {
        {"POST", "/playtime", {{"sessions", nlohmann::json::array({session("s1", 3, 60)})}}},
        {"POST", "/achievements", {{"achievements", nlohmann::json::array({achievement(3, "a", "2026-03-01T18:10:00Z")})}}},
        {"GET", "/player/summary", nullptr},
    };
    for (const Endpoint& e : endpoints) {
        for (const char* header : {"", "Authorization: Bearer not-a-token", "Authorization: Basic YWJjOmRlZg==", "Authorization: Bearer "}) {
            HeaderList headers = {"Content-Type: application/json"};
            if (*header) headers.push_back(header);
            HttpReply r = http(e.method, backend.url() + e.path, e.body.is_null() ? "" : e.body.dump(), headers);
            std::string label = std::string(e.method) + " " + e.path + " with \"" + header + "\"";
            EXPECT_EQ(r.status, 401) << label << ": " << r.body;
            EXPECT_FALSE(r.json().value("error", "").empty()) << label;
        }
    }
    nlohmann::json s = summary(ann);
    EXPECT_EQ(s["totalSeconds"], 0);
    EXPECT_EQ(s["achievements"], 0);
}

TEST_F(Progress, ABadRecordIsRefusedWithItsNumberAndNothingOfItsBatchIsStored) {
    const nlohmann::json good = session("ok", 3, 60);
    auto with = [&good](const char* field, const nlohmann::json& value) {
        nlohmann::json bad = good;
        bad["id"] = "bad";
        if (value.is_null()) bad.erase(field);
        else bad[field] = value;
        return bad;
    };
    struct Case {
        const char* label;
        std::string body;
    } session_cases[] = {
        {"not JSON", "{\"sessions\": ["},
        {"no sessions", "{}"},
        {"sessions not a list", R"({"sessions": {"id": "x"}})"},
        {"a record not an object", nlohmann::json{{"sessions", {good, 5}}}.dump()},
        {"no id", nlohmann::json{{"sessions", {good, with("id", nullptr)}}}.dump()},
        {"empty id", nlohmann::json{{"sessions", {good, with("id", "")}}}.dump()},
        {"id too long", nlohmann::json{{"sessions", {good, with("id", std::string(129, 'x'))}}}.dump()},
        {"id a number", nlohmann::json{{"sessions", {good, with("id", 5)}}}.dump()},
        {"negative game", nlohmann::json{{"sessions", {good, with("gameId", -1)}}}.dump()},
        {"game a word", nlohmann::json{{"sessions", {good, with("gameId", "three")}}}.dump()},
        {"start not a time", nlohmann::json{{"sessions", {good, with("start", "yesterday")}}}.dump()},
        {"start a local time", nlohmann::json{{"sessions", {good, with("start", "2026-03-01T18:00:00")}}}.dump()},
        {"start in another zone", nlohmann::json{{"sessions", {good, with("start", "2026-03-01T18:00:00+03:00")}}}.dump()},
        {"no such day", nlohmann::json{{"sessions", {good, with("start", "2026-02-30T18:00:00Z")}}}.dump()},
        {"end before start", nlohmann::json{{"sessions", {good, with("end", "2026-03-01T17:59:59Z")}}}.dump()},
        {"negative seconds", nlohmann::json{{"sessions", {good, with("seconds", -5)}}}.dump()},
        {"seconds as text", nlohmann::json{{"sessions", {good, with("seconds", "60")}}}.dump()},
        {"seconds fractional", nlohmann::json{{"sessions", {good, with("seconds", 1.5)}}}.dump()},
        {"a session of more than a month", nlohmann::json{{"sessions", {good, with("seconds", 31 * 86400 + 1)}}}.dump()},
    };
    for (const Case& c : session_cases) {
        HttpReply r = http("POST", backend.url() + "/playtime", c.body, {"Content-Type: application/json", bearer(ann["token"])});
        EXPECT_EQ(r.status, 400) << c.label << ": " << r.body;
        EXPECT_FALSE(r.json().value("error", "").empty()) << c.label;
    }
    // The refusal names the record and the field.
    HttpReply named = post(ann, "/playtime", {{"sessions", {good, with("seconds", -5)}}});
    EXPECT_NE(named.json().value("error", "").find("Запись 2"), std::string::npos) << named.body;
    EXPECT_NE(named.json().value("error", "").find("seconds"), std::string::npos) << named.body;

    const nlohmann::json earned = achievement(3, "ok", "2026-03-01T18:10:00Z");
    for (auto [label, field, value] : {std::tuple<const char*, const char*, nlohmann::json>{"no id", "id", nullptr},
                                       {"no game", "gameId", nullptr},
                                       {"no time", "earnedAt", nullptr},
                                       {"time a number", "earnedAt", 1772388600},
                                       {"title a list", "title", nlohmann::json::array({"x"})}}) {
        nlohmann::json bad = earned;
        if (value.is_null()) bad.erase(field);
        else bad[field] = value;
        HttpReply r = post(ann, "/achievements", {{"achievements", {earned, bad}}});
        EXPECT_EQ(r.status, 400) << label << ": " << r.body;
        EXPECT_FALSE(r.json().value("error", "").empty()) << label;
    }
    nlohmann::json s = summary(ann);
    EXPECT_EQ(s["totalSeconds"], 0);
    EXPECT_EQ(s["achievements"], 0);
    // What was refused may come again, mended.
    EXPECT_EQ(sessions(ann, nlohmann::json::array({good})), 1);
}

TEST_F(Progress, FloodsAreBoundedAndLongGameTextsAreCut) {
    nlohmann::json full = nlohmann::json::array();
    for (int i = 0; i < 500; ++i) full.push_back(session("s" + std::to_string(i), i % 7, 1));
    nlohmann::json over = full;
    over.push_back(session("one-more", 1, 1));
    for (const char* path : {"/playtime", "/achievements"}) {
        const char* field = std::string(path) == "/playtime" ? "sessions" : "achievements";
        HttpReply r = post(ann, path, {{field, over}});
        EXPECT_EQ(r.status, 413) << path << ": " << r.body;
        EXPECT_NE(r.json().value("error", "").find("500"), std::string::npos) << r.body;
    }
    std::string huge = nlohmann::json{{"sessions", nlohmann::json::array()}, {"pad", std::string(2 * 1024 * 1024, 'x')}}.dump();
    HttpReply big = http("POST", backend.url() + "/playtime", huge, {"Content-Type: application/json", bearer(ann["token"])});
    EXPECT_EQ(big.status, 413);
    EXPECT_FALSE(big.json().value("error", "").empty());
    EXPECT_EQ(summary(ann)["totalSeconds"], 0);

    EXPECT_EQ(sessions(ann, full), 500);
    EXPECT_EQ(sessions(ann, nlohmann::json::array()), 0);
    nlohmann::json s = summary(ann);
    EXPECT_EQ(s["totalSeconds"], 500);
    EXPECT_EQ(s["gamesPlayed"], 7);

    // Characters, not bytes, are counted: "Ж" is two bytes.
    nlohmann::json wordy = achievement(1, "long", "2026-03-01T00:00:00Z");
    auto zhe = [](int n) {
        std::string t;
        for (int i = 0; i < n; ++i) t += "Ж";
        return t;
    };
    wordy["title"] = std::string(150, 'a') + zhe(100);
    wordy["description"] = nullptr;
    nlohmann::json wordier = achievement(1, "longer", "2026-03-01T00:00:01Z");
    wordier["description"] = std::string(5000, 'd');
    EXPECT_EQ(achievements(ann, {wordy, wordier}), 2);
    nlohmann::json recent = summary(ann)["recent"];
    ASSERT_EQ(recent.size(), 2u);
    EXPECT_EQ(recent[1]["title"], std::string(150, 'a') + zhe(50));
    EXPECT_EQ(recent[1]["description"], "");
    EXPECT_EQ(recent[0]["description"], std::string(1000, 'd'));
}

TEST(ProgressStorage, RecordsSurviveARestartOnTheSameDatabase) {
    auto root = std::filesystem::temp_directory_path() / ("orv-progress-restart-" + std::to_string(::getpid()));
    std::filesystem::remove_all(root);
    std::vector<std::string> same_data = {"--data", (root / "data").string()};
    auto same_database = std::make_shared<TestDatabase>();
    std::string token;
    {
        BackendProcess first({.extra_args = same_data, .database = same_database});
        // The shared data folder is not the one the process object reads mail from.
        HttpReply reg = http_post(first.url() + "/auth/register",
                                  {{"username", "ann"}, {"password", "password1"}, {"email", "ann@gmail.com"}});
        std::ifstream outbox(root / "data" / "outbox.jsonl");
        std::string line;
        ASSERT_TRUE(std::getline(outbox, line));
        HttpReply confirm = http_post(first.url() + "/auth/confirm", {{"code", nlohmann::json::parse(line)["code"]},
                                                                       {"token", reg.json().value("tempToken", "")},
                                                                       {"mode", "register"}});
        ASSERT_EQ(confirm.status, 200) << confirm.body;
        token = confirm.json()["user"]["token"];
        ASSERT_EQ(http_post(first.url() + "/playtime", {{"sessions", nlohmann::json::array({session("s1", 3, 90)})}}, {bearer(token)}).status, 200);
    }
    BackendProcess again({.extra_args = same_data, .database = same_database});
    HttpReply repeat = http_post(again.url() + "/playtime", {{"sessions", nlohmann::json::array({session("s1", 3, 90)})}}, {bearer(token)});
    ASSERT_EQ(repeat.status, 200) << repeat.body;
    EXPECT_EQ(repeat.json()["accepted"], 0);
    EXPECT_EQ(http_get(again.url() + "/player/summary", {bearer(token)}).json()["totalSeconds"], 90);
    std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace orv::backend::test
