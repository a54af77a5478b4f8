#pragma once
// Where a signed-in player's session token is kept between runs: the operating
// system's secret store, never a plain file. One implementation per platform.
#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace orv {

struct TokenLookup {
    bool available = false;            // the secret store answered
    std::optional<std::string> token;  // the stored token, when there is one
};

class TokenStore {
public:
    virtual ~TokenStore() = default;
    // Each call returns false (or an unavailable lookup) when the secret store is
    // missing, refuses, or does not answer within the store's time limit.
    virtual bool save(const std::string& username, const std::string& token) = 0;
    virtual TokenLookup load(const std::string& username) = 0;
    virtual bool remove(const std::string& username) = 0;
};

// The platform's secret store (Linux: the Secret Service through libsecret, each call
// waiting at most `limit`; Windows: the Credential Manager, which answers at once).
std::unique_ptr<TokenStore> make_system_token_store(std::chrono::milliseconds limit);

}  // namespace orv
