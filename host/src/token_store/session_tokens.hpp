#pragma once
// Session tokens by user name. The answer the page gets is always this process's
// memory, changed at once: a sign-in or sign-out never waits for a secret store. The
// kept copy for the next start is written behind, on a thread of its own, one change
// after another in the order they were made, so a later sign-out always wins over an
// earlier sign-in: in the system's secret store when it answers, else in an
// owner-only file in the per-user data folder.
//
// Each entry carries the time of its sign-in, and reading takes the later of the two
// stores' entries. A sign-out removes the token from both stores; where the secret
// store may still hold one (it failed to remove it, or a call of this run outran its
// time limit and may yet land), the file keeps the sign-out itself, with its time,
// which outdates that token until a later run removes it from the secret store.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "token_store/token_store.hpp"

namespace orv {

class SessionTokens {
public:
    using Answer = std::function<void(std::optional<std::string>)>;

    // Either store may be null: then nothing is kept there.
    SessionTokens(std::unique_ptr<TokenStore> secretStore, std::unique_ptr<TokenStore> fileStore);
    // Finishes every change already made, then stops the writer.
    ~SessionTokens();
    SessionTokens(const SessionTokens&) = delete;
    SessionTokens& operator=(const SessionTokens&) = delete;

    void keep(const std::string& username, const std::string& token);
    void forget(const std::string& username);
    // The token kept for `username`. Answered at once when this run knows the name,
    // else after the stores have been read, on the writer's thread, after every
    // change made before the call.
    void find(const std::string& username, Answer answer);
    // Waits until every change made so far has been kept.
    void flush();
    // The same, giving up after `limit`; true when everything was kept.
    bool flush_for(std::chrono::milliseconds limit);

private:
    using Task = std::function<void()>;
    void post(Task task);
    void work();
    // The time of a change made now: never the same as, nor before, an earlier
    // change's in this run. Under mutex_.
    std::int64_t change_time();
    // The writer's work, on its thread.
    void write_token(const std::string& username, const KeptToken& kept);
    void remove_token(const std::string& username, std::int64_t signedOutAt);
    std::optional<std::string> read_token(const std::string& username);
    // Notes a secret-store call that failed; returns `answered`.
    bool secret_store_answered(bool answered);

    std::unique_ptr<TokenStore> secretStore_;
    std::unique_ptr<TokenStore> fileStore_;
    // The writer's own: some call to the secret store failed in this run.
    bool secretStoreMissed_ = false;

    std::mutex mutex_;  // guards everything below; never held during a store call
    // What this run knows per name: a token, or none after a sign-out.
    std::map<std::string, std::optional<std::string>> known_;
    std::int64_t lastChangeTime_ = 0;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::deque<Task> tasks_;
    bool busy_ = false;
    bool stopping_ = false;
    std::thread writer_;
};

// The launcher's tokens: the system's secret store, with the owner-only file beside
// it. main() keeps them until the process ends: a secret-store call that outran its
// limit may still be running on its own thread then.
std::unique_ptr<SessionTokens> make_launcher_session_tokens();

}  // namespace orv
