// The admin key guards every /admin endpoint: no configured key, a missing key and a
// wrong key are all refused and change nothing; the right key replaces the configuration.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "backend_process.hpp"
#include "http_client.hpp"

namespace orv::backend::test {
namespace {

// The inner braces make games an array holding one object. The Cyrillic text also takes non-ASCII
// characters through saving and reading back.
const nlohmann::json kNewConfig = {{"games", {{{"id", 7}, {"title", "Only Game"}, {"version", "3.0"}}}},
                                   {"motd", "Привет"}};

TEST(Admin, KeyMissingOrWrongIsRefusedAndTheRightKeyReplacesTheConfiguration) {
    BackendProcess backend({.admin_key = "correct horse"});
    std::string before = http_get(backend.url() + "/config").body;
    // The wrong keys include a prefix of the real key and the real key plus one character, so a
    // comparison that stops at the shorter length would fail this test.
    struct Case {
        const char* label;
        HeaderList headers;
    } refused[] = {
        {"no header", {}},
        {"empty key", {"X-KZ-Key: "}},
        {"wrong key", {"X-KZ-Key: correct hors"}},
        {"longer key", {"X-KZ-Key: correct horse!"}},
    };
    for (const Case& c : refused) {
        HttpReply r = http_post(backend.url() + "/admin/config", kNewConfig, c.headers);
        EXPECT_EQ(r.status, 403) << c.label;
        EXPECT_FALSE(r.json().value("error", "").empty()) << c.label;
    }
    // The raw bodies are compared after all four refusals, so a change made by one of them would
    // show here.
    EXPECT_EQ(http_get(backend.url() + "/config").body, before);

    HttpReply ok = http_post(backend.url() + "/admin/config", kNewConfig, {"X-KZ-Key: correct horse"});
    EXPECT_EQ(ok.status, 200) << ok.body;
    EXPECT_EQ(http_get(backend.url() + "/config").json(), kNewConfig);
}

TEST(Admin, ConfigurationMustBeAJsonObjectAndAFailedSaveKeepsTheOldOne) {
    BackendProcess backend({.admin_key = "k"});
    std::string before = http_get(backend.url() + "/config").body;
    // The array, the string and null are valid JSON but not objects; the cut-off object and the
    // empty body do not parse at all. They go out as raw text through http(), since a JSON value
    // could not carry the broken ones.
    for (const char* body : {"[1,2]", "\"text\"", "{\"games\": [", "", "null"}) {
        HttpReply r = http("POST", backend.url() + "/admin/config", body,
                           {"X-KZ-Key: k", "Content-Type: application/json"});
        EXPECT_EQ(r.status, 400) << body;
    }
    EXPECT_EQ(http_get(backend.url() + "/config").body, before);
}

TEST(Admin, WithoutAConfiguredKeyEveryAdminEndpointIsRefused) {
    BackendProcess backend;
    for (const char* path : {"/admin/config", "/admin/maintenance", "/admin/launcher-update", "/admin/news"}) {
        // The empty key matters most: an unset key held as an empty string must not match an empty
        // header.
        for (const char* key : {"X-KZ-Key: ", "X-KZ-Key: admin"}) {
            HttpReply r = http_post(backend.url() + path, {{"enabled", true}, {"title", "t"}, {"text", "t"}}, {key});
            EXPECT_EQ(r.status, 403) << path << ' ' << key;
        }
    }
    // A 403 alone would not prove that nothing happened, so the state is read back: maintenance is
    // still off and no third article was added.
    EXPECT_EQ(http_get(backend.url() + "/maintenance").json()["enabled"], false);
    EXPECT_EQ(http_get(backend.url() + "/news").json()["articles"].size(), 2u);
}

// Three backends run one after another on the same data directory and database; each block's end
// destroys its process before the next starts. The first two must build links from their own
// address, and the third must return what the second saved.
TEST(Admin, DemoLinksFollowTheAddressUntilAConfigurationIsSavedWhichThenSurvivesRestarts) {
    // The process id keeps parallel test runs apart, and the removal below clears leftovers from
    // an earlier process that had the same id.
    auto root = std::filesystem::temp_directory_path() / ("orv-admin-restart-" + std::to_string(::getpid()));
    std::filesystem::remove_all(root);
    std::vector<std::string> same_data = {"--data", (root / "data").string()};
    auto same_database = std::make_shared<TestDatabase>();
    auto first_link = [](const BackendProcess& b) {
        return http_get(b.url() + "/config").json()["games"][0].value("downloadUrl", "");
    };
    {
        BackendProcess first({.extra_args = same_data, .database = same_database});
        // rfind() with position 0 looks only at the start, so a result of 0 means the link begins
        // with this prefix.
        EXPECT_EQ(first_link(first).rfind(first.url() + "/files/", 0), 0u);
    }
    {
        BackendProcess moved({.admin_key = "k", .extra_args = same_data, .database = same_database});
        EXPECT_EQ(first_link(moved).rfind(moved.url() + "/files/", 0), 0u);
        // Fetching the link shows that the new address really serves the file, beyond merely
        // having the right form.
        EXPECT_EQ(http_get(first_link(moved)).status, 200);
        ASSERT_EQ(http_post(moved.url() + "/admin/config", kNewConfig, {"X-KZ-Key: k"}).status, 200);
    }
    {
        BackendProcess again({.extra_args = same_data, .database = same_database});
        EXPECT_EQ(http_get(again.url() + "/config").json(), kNewConfig);
    }
    std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace orv::backend::test
