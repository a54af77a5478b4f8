// Endpoints without sign-in: ping, maintenance, configuration, launcher update, news,
// and the cross-origin headers every reply carries.
#include <gtest/gtest.h>

#include <set>

#include "backend_process.hpp"
#include "http_client.hpp"

namespace orv::backend::test {
namespace {

const char* kAdminKey = "public-test-key";

class PublicEndpoints : public ::testing::Test {
protected:
    BackendProcess backend{{.admin_key = kAdminKey}};
    std::string url(const std::string& path) const { return backend.url() + path; }
    HttpReply admin(const std::string& path, const nlohmann::json& body) {
        return http_post(url(path), body, {std::string("X-KZ-Key: ") + kAdminKey});
    }
};

TEST_F(PublicEndpoints, PingAnswersSuccessWithJson) {
    HttpReply r = http_get(url("/ping"));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.header("content-type"), "application/json");
    EXPECT_TRUE(r.json().is_object());
}

TEST_F(PublicEndpoints, DemoConfigurationListsFiveGamesWithTheFieldsTheLibraryReads) {
    HttpReply r = http_get(url("/config"));
    ASSERT_EQ(r.status, 200);
    nlohmann::json games = r.json()["games"];
    ASSERT_GE(games.size(), 5u);
    std::set<int> ids;
    for (const auto& g : games) {
        ids.insert(g["id"].get<int>());
        for (const char* field : {"title", "version", "exe", "color"}) EXPECT_TRUE(g[field].is_string()) << field;
        // The install dialog shows them before the player confirms.
        for (const char* field : {"downloadSize", "installSize"})
            EXPECT_TRUE(g.contains(field) && g[field].is_number_unsigned() && g[field].get<std::uint64_t>() > 0)
                << field << ": " << g;
        std::string link = g.value("downloadUrl", g.value("zipUrl", ""));
        EXPECT_EQ(link.rfind(backend.url() + "/files/", 0), 0u) << link;
    }
    EXPECT_EQ(ids.size(), games.size());
    EXPECT_FALSE(r.json().contains("serverUrl"));  // would move the launcher elsewhere
}

TEST_F(PublicEndpoints, MaintenanceIsOffAtFirstAndFollowsTheAdminSwitch) {
    EXPECT_EQ(http_get(url("/maintenance")).json(), (nlohmann::json{{"enabled", false}, {"message", ""}}));
    ASSERT_EQ(admin("/admin/maintenance", {{"enabled", true}, {"message", "<b>Скоро</b>"}}).status, 200);
    EXPECT_EQ(http_get(url("/maintenance")).json(), (nlohmann::json{{"enabled", true}, {"message", "<b>Скоро</b>"}}));
    ASSERT_EQ(admin("/admin/maintenance", {{"enabled", false}}).status, 200);
    EXPECT_EQ(http_get(url("/maintenance")).json()["enabled"], false);
}

TEST_F(PublicEndpoints, LauncherUpdateComparesVersionsNumericallyByDotParts) {
    nlohmann::json none = http_get(url("/launcher/update?current=1.0.0")).json();
    EXPECT_EQ(none["hasUpdate"], false);
    for (const char* field : {"url", "version", "notes"}) EXPECT_TRUE(none[field].is_string()) << field;

    ASSERT_EQ(admin("/admin/launcher-update",
                    {{"version", "1.10.0"}, {"url", "https://example.org/orv.exe"}, {"notes", "Новое"}}).status, 200);
    struct Case {
        const char* current;
        bool has_update;
    } cases[] = {{"1.0.0", true}, {"1.9.9", true}, {"1.10", false}, {"1.10.0", false},
                 {"2", false},    {"1.2-beta", true}, {"", true}};
    for (const Case& c : cases) {
        nlohmann::json r = http_get(url(std::string("/launcher/update?current=") + c.current)).json();
        EXPECT_EQ(r["hasUpdate"], c.has_update) << c.current;
        EXPECT_EQ(r["version"], "1.10.0");
        EXPECT_EQ(r["url"], "https://example.org/orv.exe");
        EXPECT_EQ(r["notes"], "Новое");
    }
    // Without a download link there is nothing to offer.
    ASSERT_EQ(admin("/admin/launcher-update", {{"version", "9.0.0"}}).status, 200);
    EXPECT_EQ(http_get(url("/launcher/update?current=1.0.0")).json()["hasUpdate"], false);
}

TEST_F(PublicEndpoints, NewsStartsWithTwoArticlesAndTakesNewOnesFirst) {
    nlohmann::json articles = http_get(url("/news")).json()["articles"];
    ASSERT_EQ(articles.size(), 2u);
    for (const auto& a : articles)
        for (const char* field : {"title", "text", "tag", "date"}) EXPECT_TRUE(a[field].is_string()) << field;

    HttpReply added = admin("/admin/news", {{"title", "Свежее"}, {"text", "Текст"}, {"tag", "Событие"},
                                            {"image", "https://example.org/a.png"}});
    ASSERT_EQ(added.status, 200);
    articles = http_get(url("/news")).json()["articles"];
    ASSERT_EQ(articles.size(), 3u);
    EXPECT_EQ(articles[0]["title"], "Свежее");
    EXPECT_EQ(articles[0]["image"], "https://example.org/a.png");

    EXPECT_EQ(admin("/admin/news/delete", {{"id", added.json()["id"]}}).status, 200);
    EXPECT_EQ(http_get(url("/news")).json()["articles"].size(), 2u);
    EXPECT_EQ(admin("/admin/news/delete", {{"id", added.json()["id"]}}).status, 404);
}

TEST_F(PublicEndpoints, EveryReplyAndEveryPreflightCarriesTheCrossOriginHeaders) {
    for (const auto& [method, path] : {std::pair{"OPTIONS", "/auth/login"}, std::pair{"OPTIONS", "/admin/config"},
                                       std::pair{"GET", "/config"}, std::pair{"GET", "/friends"},
                                       std::pair{"GET", "/no/such/path"}}) {
        HttpReply r = http(method, url(path), "",
                           {"Origin: http://page.local", "Access-Control-Request-Method: POST",
                            "Access-Control-Request-Headers: content-type, authorization, x-kz-key"});
        EXPECT_EQ(r.header("access-control-allow-origin"), "*") << method << ' ' << path;
        if (std::string(method) == "OPTIONS") {
            EXPECT_LT(r.status, 300) << path;
            std::string allowed = r.header("access-control-allow-headers");
            for (const char* h : {"Content-Type", "Authorization", "X-KZ-Key"})
                EXPECT_NE(allowed.find(h), std::string::npos) << h;
            EXPECT_NE(r.header("access-control-allow-methods").find("POST"), std::string::npos);
        }
    }
}

}  // namespace
}  // namespace orv::backend::test
