#include "token_store/session_tokens.hpp"

#include <utility>

namespace orv {
namespace {

// A locked or silent secret store answers within this time or counts as absent.
constexpr std::chrono::milliseconds kSecretStoreLimit{5000};

}  // namespace

SessionTokens::SessionTokens(std::unique_ptr<TokenStore> store) : store_(std::move(store)) {}

void SessionTokens::keep(const std::string& username, const std::string& token) {
    {
        std::lock_guard lock(memoryMutex_);
        memory_[username] = token;
    }
    if (store_) store_->save(username, token);
}

std::optional<std::string> SessionTokens::find(const std::string& username) {
    {
        std::lock_guard lock(memoryMutex_);
        auto it = memory_.find(username);
        if (it != memory_.end()) return it->second;
    }
    if (!store_) return std::nullopt;
    return store_->load(username).token;
}

void SessionTokens::forget(const std::string& username) {
    {
        std::lock_guard lock(memoryMutex_);
        memory_.erase(username);
    }
    if (store_) store_->remove(username);
}

std::unique_ptr<SessionTokens> make_launcher_session_tokens() {
    return std::make_unique<SessionTokens>(make_system_token_store(kSecretStoreLimit));
}

}  // namespace orv
