#pragma once
// Where a signed-in player's session token is kept between runs: the operating
// system's secret store (one implementation per platform), or an owner-only file where
// no secret store answers (token_file.hpp).
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace orv {

// What a store keeps for one user name.
struct KeptToken {
    // The session token; none: the player signed out, kept where a token of theirs
    // may still linger in the other store.
    std::optional<std::string> token;
    // When the player signed in (or out), in milliseconds since 1970 by the system
    // clock; none for a token kept by a launcher that did not note the time. Of two
    // stores' entries the later one counts.
    std::optional<std::int64_t> savedAt;
};

struct TokenLookup {
    bool available = false;            // the store answered
    std::optional<std::string> token;  // the stored token, when there is one
    // When the entry was kept, when there is one and its time is known; with no token,
    // when the player signed out.
    std::optional<std::int64_t> savedAt;
};

class TokenStore {
public:
    virtual ~TokenStore() = default;
    // Each call returns false (or an unavailable lookup) when the secret store is
    // missing, refuses, or does not answer within the store's time limit.
    virtual bool save(const std::string& username, const KeptToken& kept) = 0;
    virtual TokenLookup load(const std::string& username) = 0;
    virtual bool remove(const std::string& username) = 0;
};

// The platform's secret store (Linux: the Secret Service through libsecret, each call
// waiting at most `limit`; Windows: the Credential Manager, which answers at once).
std::unique_ptr<TokenStore> make_system_token_store(std::chrono::milliseconds limit);

}  // namespace orv
