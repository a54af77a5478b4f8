#include "token_store/session_tokens.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include "token_store/token_file.hpp"

namespace orv {
namespace {

// A locked or silent secret store answers within this time or counts as absent.
constexpr std::chrono::milliseconds kSecretStoreLimit{5000};

}  // namespace

// The writer starts in the initializer of the last declared member, so the mutex, queue and flags
// it uses already exist.
SessionTokens::SessionTokens(std::unique_ptr<TokenStore> secretStore, std::unique_ptr<TokenStore> fileStore)
    : secretStore_(std::move(secretStore)), fileStore_(std::move(fileStore)), writer_([this] { work(); }) {}

SessionTokens::~SessionTokens() {
    {
        std::lock_guard lock(mutex_);
        // Set under the mutex so the writer cannot miss it between testing its condition and going
        // to sleep.
        stopping_ = true;
    }
    wake_.notify_all();
    writer_.join();
}

void SessionTokens::keep(const std::string& username, const std::string& token) {
    KeptToken kept{token, std::nullopt};
    {
        std::lock_guard lock(mutex_);
        auto it = known_.find(username);
        // Already kept (a restored sign-in handed back): nothing to write.
        if (it != known_.end() && it->second == token) return;
        known_[username] = token;
        kept.savedAt = change_time();
    }
    post([this, username, kept] { write_token(username, kept); });
}

void SessionTokens::forget(const std::string& username) {
    std::int64_t at = 0;
    {
        std::lock_guard lock(mutex_);
        known_[username] = std::nullopt;
        at = change_time();
    }
    post([this, username, at] { remove_token(username, at); });
}

std::int64_t SessionTokens::change_time() {
    using namespace std::chrono;
    const std::int64_t now = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    lastChangeTime_ = std::max(now, lastChangeTime_ + 1);
    return lastChangeTime_;
}

void SessionTokens::find(const std::string& username, Answer answer) {
    {
        std::unique_lock lock(mutex_);
        auto it = known_.find(username);
        if (it != known_.end()) {
            auto token = it->second;
            // Released first, so the callback may call back into this object without deadlocking.
            lock.unlock();
            answer(std::move(token));
            return;
        }
    }
    post([this, username, answer = std::move(answer)] {
        auto token = read_token(username);
        {
            std::lock_guard lock(mutex_);
            // A change made since the call was queued after this read and wins.
            known_.try_emplace(username, token);
        }
        answer(std::move(token));
    });
}

// Must not be called from a task or an answer on the writer's thread: busy_ stays true until that
// task returns, so the wait could not end.
void SessionTokens::flush() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return tasks_.empty() && !busy_; });
}

bool SessionTokens::flush_for(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return idle_.wait_for(lock, limit, [this] { return tasks_.empty() && !busy_; });
}

void SessionTokens::post(Task task) {
    {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
    }
    wake_.notify_one();
}

void SessionTokens::work() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
        // With stopping_ set and two tasks queued, both still run before this returns.
        if (tasks_.empty()) return;  // stopping, and every change is kept
        Task task = std::move(tasks_.front());
        tasks_.pop_front();
        // Set under the same lock as the pop, so a flush never sees an empty queue while the last
        // task is still to run.
        busy_ = true;
        lock.unlock();
        task();
        lock.lock();
        busy_ = false;
        if (tasks_.empty()) idle_.notify_all();
    }
}

bool SessionTokens::secret_store_answered(bool answered) {
    if (!answered) secretStoreMissed_ = true;
    return answered;
}

void SessionTokens::write_token(const std::string& username, const KeptToken& kept) {
    if (secretStore_ && secret_store_answered(secretStore_->save(username, kept))) {
        // Kept safely: no copy stays in the file from a run without the store.
        if (fileStore_) fileStore_->remove(username);
        return;
    }
    if (fileStore_) fileStore_->save(username, kept);
}

void SessionTokens::remove_token(const std::string& username, std::int64_t signedOutAt) {
    const KeptToken signedOut{std::nullopt, signedOutAt};
    // After a failed call the secret store may hold a token whatever its removal below
    // answers (a write that outran its limit may yet land), so the file keeps the
    // sign-out, first: it stands even if the launcher ends while the store is waited for.
    const bool inDoubt = secretStore_ && secretStoreMissed_;
    if (fileStore_) {
        if (inDoubt) fileStore_->save(username, signedOut);
        else fileStore_->remove(username);
    }
    if (!secretStore_ || secret_store_answered(secretStore_->remove(username))) return;
    if (fileStore_ && !inDoubt) fileStore_->save(username, signedOut);
}

std::optional<std::string> SessionTokens::read_token(const std::string& username) {
    TokenLookup secret;
    if (secretStore_) {
        secret = secretStore_->load(username);
        secret_store_answered(secret.available);
    }
    TokenLookup file;
    if (fileStore_) file = fileStore_->load(username);
    const bool inSecretStore = secret.available && secret.token;
    const bool inFile = file.available && (file.token || file.savedAt);
    if (!inFile) return inSecretStore ? secret.token : std::nullopt;

    // The later entry counts; one of unknown time is the older. Of two of the same
    // time a sign-out counts over a token, and else the secret store's.
    constexpr std::int64_t kUnknown = std::numeric_limits<std::int64_t>::min();
    const std::int64_t fileAt = file.savedAt.value_or(kUnknown);
    const std::int64_t secretAt = secret.savedAt.value_or(kUnknown);
    const bool fileCounts = !inSecretStore || fileAt > secretAt || (fileAt == secretAt && !file.token);
    if (!fileCounts) return secret.token;
    if (file.token) return file.token;

    // A sign-out the secret store may not have seen: its token (if it still holds one)
    // goes now, and once the store has answered every call of this run the sign-out
    // has done its work.
    if (!secret.available) return std::nullopt;
    if (inSecretStore && !secret_store_answered(secretStore_->remove(username))) return std::nullopt;
    if (!secretStoreMissed_) fileStore_->remove(username);
    return std::nullopt;
}

std::unique_ptr<SessionTokens> make_launcher_session_tokens() {
    return std::make_unique<SessionTokens>(make_system_token_store(kSecretStoreLimit), make_default_token_file_store());
}

}  // namespace orv
