#pragma once
// Session tokens by user name: in the system's secret store when there is one, and
// always in this process's memory, so a run without a secret store still works
// (the player signs in again after a restart). Nothing is written to a plain file.
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "token_store/token_store.hpp"

namespace orv {

class SessionTokens {
public:
    // `store` may be null: memory only.
    explicit SessionTokens(std::unique_ptr<TokenStore> store);

    void keep(const std::string& username, const std::string& token);
    std::optional<std::string> find(const std::string& username);
    void forget(const std::string& username);

private:
    std::unique_ptr<TokenStore> store_;
    std::mutex memoryMutex_;  // guards memory_ only; never held during a store call
    std::map<std::string, std::string> memory_;
};

// The launcher's tokens, backed by the system's secret store. main() keeps them until
// the process ends: a secret-store call that outran its limit may still be running on
// its own thread then.
std::unique_ptr<SessionTokens> make_launcher_session_tokens();

}  // namespace orv
