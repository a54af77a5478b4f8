/*
 * Takes a new player through registration and confirmation, passing on the temporary token from
 * the first reply and the code from the outbox. Failed steps are recorded in the running test
 * without stopping it.
 */
#include "sign_in_helpers.hpp"

#include <gtest/gtest.h>

#include "http_client.hpp"

namespace orv::backend::test {

nlohmann::json register_player(const BackendProcess& backend, const std::string& username) {
    std::string email = username + "@gmail.com";
    HttpReply reg = http_post(backend.url() + "/auth/register",
                              {{"username", username}, {"password", "password1"}, {"email", email}});
    EXPECT_EQ(reg.status, 200) << reg.body;
    HttpReply confirm = http_post(backend.url() + "/auth/confirm",
                                  {{"code", backend.last_code(email)},
                                   {"token", reg.json().value("tempToken", "")},
                                   {"mode", "register"}});
    EXPECT_EQ(confirm.status, 200) << confirm.body;
    // A reply without a user gives an empty object, so the missing token shows up in the caller.
    return confirm.json().value("user", nlohmann::json::object());
}

}  // namespace orv::backend::test
