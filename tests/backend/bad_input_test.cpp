// Bad requests never crash the service or answer 5xx: each gets a 4xx JSON error and
// leaves the stored data as it was.
#include <gtest/gtest.h>

#include "backend_process.hpp"
#include "http_client.hpp"
#include "sign_in_helpers.hpp"

namespace orv::backend::test {
namespace {

// Starts one backend, registers two players and sends it a table of faulty requests, one after
// another on the same process. Each reply must carry the expected 4xx status, the JSON content
// type and a non-empty error text. The public config is read before the loop and compared after
// it, and the maintenance flag, amy's notifications and the ping are checked last, so a request
// that was refused but still took effect shows up there.
TEST(BadInput, EachIsAnsweredWithA4xxJsonErrorAndChangesNothing) {
    // The key has to match the X-KZ-Key header of the admin cases below, so that those are refused
    // for their body and not for a missing right.
    BackendProcess backend({.admin_key = "k"});
    nlohmann::json amy = register_player(backend, "amy");
    register_player(backend, "bo");
    std::string auth = bearer(amy["token"]);
    const std::string json_type = "Content-Type: application/json";
    const std::string huge(2 * 1024 * 1024, 'x');

    // Each case has one thing wrong: the 400 cases on routes for players send amy's real token,
    // and the oversized body is well-formed JSON around 2 MiB of padding, so its 413 can only come
    // from the size.
    struct Case {
        const char* label;
        const char* method;
        const char* path;
        std::string body;
        HeaderList headers;
        long status;
    } cases[] = {
        {"malformed JSON", "POST", "/auth/login", "{\"login\": ", {json_type}, 400},
        {"body is an array", "POST", "/auth/register", "[]", {json_type}, 400},
        {"wrong type", "POST", "/auth/register", R"({"username":5,"password":"password1","email":"q@gmail.com"})", {json_type}, 400},
        {"code as number", "POST", "/auth/confirm", R"({"code":1234,"token":"x","mode":"login"})", {json_type}, 400},
        {"missing field", "POST", "/auth/login", R"({"login":"amy"})", {json_type}, 400},
        {"oversized body", "POST", "/admin/config", "{\"games\":[],\"pad\":\"" + huge + "\"}", {json_type, "X-KZ-Key: k"}, 413},
        {"unknown path", "GET", "/nothing/here", "", {}, 404},
        {"wrong method", "GET", "/auth/login", "", {}, 405},
        {"missing token", "POST", "/friends/request", R"({"toUsername":"bo"})", {json_type}, 401},
        {"bad token", "GET", "/friends", "", {"Authorization: Bearer not-a-token"}, 401},
        {"not a bearer", "GET", "/notifications", "", {"Authorization: Basic YWJjOmRlZg=="}, 401},
        {"friend request, wrong type", "POST", "/friends/request", R"({"toUsername":["bo"]})", {json_type, auth}, 400},
        {"notifId not a number", "POST", "/notifications/read", R"({"notifId":"abc"})", {json_type, auth}, 400},
        {"maintenance flag as text", "POST", "/admin/maintenance", R"({"enabled":"yes"})", {json_type, "X-KZ-Key: k"}, 400},
    };
    std::string config = http_get(backend.url() + "/config").body;
    for (const Case& c : cases) {
        HttpReply r = http(c.method, backend.url() + c.path, c.body, c.headers);
        EXPECT_EQ(r.status, c.status) << c.label << ": " << r.body;
        EXPECT_EQ(r.header("content-type"), "application/json") << c.label;
        // A missing error field reads as an empty string here, so leaving it out fails just like
        // sending it blank.
        EXPECT_FALSE(r.json().value("error", "").empty()) << c.label;
    }
    EXPECT_EQ(http_get(backend.url() + "/config").body, config);
    EXPECT_EQ(http_get(backend.url() + "/maintenance").json()["enabled"], false);
    EXPECT_TRUE(http_get(backend.url() + "/notifications", {bearer(amy["token"])}).json()["notifications"].empty());
    EXPECT_EQ(http_get(backend.url() + "/ping").status, 200);  // still serving
}

}  // namespace
}  // namespace orv::backend::test
