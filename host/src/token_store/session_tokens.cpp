/*
 * Answers token questions from memory and leaves the slower store work to one writer thread. A
 * sign-in or sign-out updates known_ under mutex_ and then queues a task through post(), which
 * work() runs with the mutex released. A lookup queues a store read when known_ has no entry for
 * the name, and the result is remembered for the next one. busy_ and the queue together tell the
 * flush calls when the writer is idle.
 */
#include "token_store/session_tokens.hpp"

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
    {
        std::lock_guard lock(mutex_);
        auto it = known_.find(username);
        // Already kept (a restored sign-in handed back): nothing to write.
        if (it != known_.end() && it->second == token) return;
        known_[username] = token;
    }
    post([this, username, token] { write_token(username, token); });
}

void SessionTokens::forget(const std::string& username) {
    {
        std::lock_guard lock(mutex_);
        // An empty entry, not an erased one: find() then answers "no token" at once instead of
        // reading a store where the old token may still await removal.
        known_[username] = std::nullopt;
    }
    post([this, username] { remove_token(username); });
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

void SessionTokens::write_token(const std::string& username, const std::string& token) {
    if (secretStore_ && secretStore_->save(username, token)) {
        // Kept safely: no copy stays in the file from a run without the store.
        if (fileStore_) fileStore_->remove(username);
        return;
    }
    if (fileStore_) fileStore_->save(username, token);
}

// The token may be in either place, depending on whether the secret store accepted it when it was
// saved, so both are cleared.
void SessionTokens::remove_token(const std::string& username) {
    if (secretStore_) secretStore_->remove(username);
    if (fileStore_) fileStore_->remove(username);
}

std::optional<std::string> SessionTokens::read_token(const std::string& username) {
    if (secretStore_) {
        auto lookup = secretStore_->load(username);
        // A store that answers without a token still leads on to the file, where an earlier save
        // may have fallen back.
        if (lookup.available && lookup.token) return lookup.token;
    }
    if (fileStore_) return fileStore_->load(username).token;
    return std::nullopt;
}

std::unique_ptr<SessionTokens> make_launcher_session_tokens() {
    return std::make_unique<SessionTokens>(make_system_token_store(kSecretStoreLimit), make_default_token_file_store());
}

}  // namespace orv
