// Session tokens in the freedesktop Secret Service (GNOME Keyring, KWallet) through
// libsecret, one item per user name in the default collection.
//
// libsecret's calls block until the service answers, and a locked keyring may wait
// for a password prompt. Each call therefore runs on its own thread and is given up
// (and cancelled) after the time limit; after one such call the store counts as
// absent for the rest of the run for saving and reading, so the player never waits
// twice. A removal is still tried: a token left here would sign the player in again.
//
// The secret is the kept entry's text (kept_token.hpp): the token with its time.
#include <libsecret/secret.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "app_identity.hpp"
#include "token_store/kept_token.hpp"
#include "token_store/token_store.hpp"

namespace orv {
namespace {

const SecretSchema* token_schema() {
    static const std::string name = std::string(kAppIdentifier) + ".SessionToken";
    static const SecretSchema schema = [] {
        SecretSchema s{};
        s.name = name.c_str();
        s.flags = SECRET_SCHEMA_NONE;
        s.attributes[0] = {"username", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return s;
    }();
    return &schema;
}

struct CallOutcome {
    bool ok = false;
    std::optional<std::string> value;
};

using SecretCall = std::function<CallOutcome(GCancellable*)>;

// State shared by a waiting caller and its worker thread; whichever ends last frees it.
struct PendingCall {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    CallOutcome outcome;
    GCancellable* cancellable = g_cancellable_new();
    ~PendingCall() { g_object_unref(cancellable); }
};

class LibsecretTokenStore final : public TokenStore {
public:
    explicit LibsecretTokenStore(std::chrono::milliseconds limit) : limit_(limit) {}

    bool save(const std::string& username, const KeptToken& kept) override {
        return run([username, token = kept_token_text(kept)](GCancellable* cancellable) {
                   GError* error = nullptr;
                   const std::string label = std::string(kProductName) + ": " + username;
                   gboolean stored = secret_password_store_sync(
                       token_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), token.c_str(),
                       cancellable, &error, "username", username.c_str(), nullptr);
                   if (error) g_error_free(error);
                   return CallOutcome{stored != FALSE, std::nullopt};
               })
            .ok;
    }

    TokenLookup load(const std::string& username) override {
        CallOutcome outcome = run([username](GCancellable* cancellable) {
            GError* error = nullptr;
            gchar* secret = secret_password_lookup_sync(token_schema(), cancellable, &error,
                                                        "username", username.c_str(), nullptr);
            CallOutcome result;
            if (error) {
                g_error_free(error);
                return result;
            }
            result.ok = true;
            if (secret) {
                result.value = secret;
                secret_password_free(secret);
            }
            return result;
        });
        if (!outcome.ok) return {};
        if (!outcome.value) return {true, std::nullopt, std::nullopt};
        return lookup_of(kept_token_from_text(*outcome.value));
    }

    bool remove(const std::string& username) override {
        return run([username](GCancellable* cancellable) {
                   GError* error = nullptr;
                   secret_password_clear_sync(token_schema(), cancellable, &error, "username",
                                              username.c_str(), nullptr);
                   // Nothing to delete is not a failure.
                   bool ok = error == nullptr;
                   if (error) g_error_free(error);
                   return CallOutcome{ok, std::nullopt};
               },
               true)
            .ok;
    }

private:
    // `evenAfterGivingUp`: tried also once an earlier call outran the limit.
    CallOutcome run(SecretCall call, bool evenAfterGivingUp = false) {
        if (gaveUp_ && !evenAfterGivingUp) return {};
        auto pending = std::make_shared<PendingCall>();
        std::thread([pending, call = std::move(call)] {
            CallOutcome outcome = call(pending->cancellable);
            std::lock_guard lock(pending->mutex);
            pending->outcome = std::move(outcome);
            pending->finished = true;
            pending->done.notify_all();
        }).detach();

        std::unique_lock lock(pending->mutex);
        if (!pending->done.wait_for(lock, limit_, [&] { return pending->finished; })) {
            gaveUp_ = true;
            g_cancellable_cancel(pending->cancellable);
            return {};
        }
        return pending->outcome;
    }

    std::chrono::milliseconds limit_;
    std::atomic<bool> gaveUp_{false};
};

}  // namespace

std::unique_ptr<TokenStore> make_system_token_store(std::chrono::milliseconds limit) {
    return std::make_unique<LibsecretTokenStore>(limit);
}

}  // namespace orv
