#include "token_store/token_file.hpp"

#include <mutex>
#include <nlohmann/json.hpp>
#include <system_error>

#include "app_identity.hpp"
#include "platform/platform.hpp"
#include "token_store/kept_token.hpp"

namespace orv {
namespace {

class TokenFileStore final : public TokenStore {
public:
    explicit TokenFileStore(std::filesystem::path file) : file_(std::move(file)) {}

    bool save(const std::string& username, const KeptToken& kept) override {
        std::lock_guard lock(mutex_);
        auto tokens = read();
        if (!tokens) return false;
        (*tokens)[username] = kept_token_json(kept);
        return write(*tokens);
    }

    TokenLookup load(const std::string& username) override {
        std::lock_guard lock(mutex_);
        auto tokens = read();
        if (!tokens) return {};
        auto it = tokens->find(username);
        if (it == tokens->end()) return {true, std::nullopt, std::nullopt};
        const auto kept = kept_token_from_json(*it);
        if (!kept) return {true, std::nullopt, std::nullopt};
        return lookup_of(*kept);
    }

    bool remove(const std::string& username) override {
        std::lock_guard lock(mutex_);
        auto tokens = read();
        if (!tokens) return false;
        if (!tokens->contains(username)) return true;
        tokens->erase(username);
        // Removing "a" from {"a":"x"} deletes the file; removing it from {"a":"x","b":"y"}
        // rewrites the file with "b" left.
        if (tokens->empty()) {
            std::error_code ec;
            std::filesystem::remove(file_, ec);
            return !ec;
        }
        return write(*tokens);
    }

private:
    // The kept tokens; an empty object when there is no file or it cannot be
    // understood (it is then replaced at the next save); nothing when it cannot be read.
    std::optional<nlohmann::json> read() const {
        std::string text;
        if (auto ec = platform::read_file_no_follow(file_, text)) {
            if (ec == std::errc::no_such_file_or_directory) return nlohmann::json::object();
            return std::nullopt;
        }
        // The false argument turns parse exceptions off: bad text gives a discarded value, which
        // is not an object and so becomes an empty one.
        auto tokens = nlohmann::json::parse(text, nullptr, false);
        return tokens.is_object() ? tokens : nlohmann::json::object();
    }

    bool write(const nlohmann::json& tokens) const {
        std::error_code ec;
        std::filesystem::create_directories(file_.parent_path(), ec);
        // The write returns an error code, so the negation makes success true.
        return !platform::write_file_atomically(file_, tokens.dump(), platform::FileAccess::OwnerOnly);
    }

    std::filesystem::path file_;
    std::mutex mutex_;
};

}  // namespace

std::unique_ptr<TokenStore> make_token_file_store(std::filesystem::path file) {
    return std::make_unique<TokenFileStore>(std::move(file));
}

std::unique_ptr<TokenStore> make_default_token_file_store() {
    auto dir = platform::roaming_data_dir();
    if (!dir) return nullptr;
    return make_token_file_store(*dir / kAppIdentifier / "session-tokens.json");
}

}  // namespace orv
