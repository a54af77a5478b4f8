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

// The process's tokens, backed by the system's secret store. Lives until the process
// ends.
SessionTokens& session_tokens();

}  // namespace orv
