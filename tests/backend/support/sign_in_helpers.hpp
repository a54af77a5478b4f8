#pragma once
// Whole sign-in flows for tests that need signed-in players.
#include <string>

#include <nlohmann/json.hpp>

#include "backend_process.hpp"

namespace orv::backend::test {

// Registers `username` with <username>@gmail.com and password "password1", confirms the
// mailed code and returns the reply's `user` record (with `token`).
nlohmann::json register_player(const BackendProcess& backend, const std::string& username);

}  // namespace orv::backend::test
