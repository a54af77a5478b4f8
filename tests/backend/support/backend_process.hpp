#pragma once
// Runs the real orv-backend for one test: a free port, a fresh data folder and the
// database of the engine under test (test_database.hpp), stopped and cleaned up with
// the object.
#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "test_database.hpp"

namespace orv::backend::test {

struct BackendOptions {
    std::optional<std::string> admin_key;  // ORV_ADMIN_KEY; unset leaves it out
    std::vector<std::string> extra_args;
    std::vector<std::string> env;  // extra "NAME=value" entries
    // Shared by services that must see the same data (restarts, several instances);
    // unset: a database of this service's own.
    std::shared_ptr<TestDatabase> database;
};

class BackendProcess {
public:
    explicit BackendProcess(BackendOptions options = {});
    ~BackendProcess();
    BackendProcess(const BackendProcess&) = delete;
    BackendProcess& operator=(const BackendProcess&) = delete;

    // Base URL without a trailing slash, e.g. http://127.0.0.1:40123.
    const std::string& url() const { return url_; }
    const std::filesystem::path& data_dir() const { return data_dir_; }
    // Every line of outbox.jsonl so far.
    std::vector<nlohmann::json> outbox() const;
    // Code of the newest mail to `to`; fails the test when there is none.
    std::string last_code(const std::string& to) const;
    // Everything the service's database stores, as text.
    std::string stored_text() const { return database_->stored_text(data_dir_); }

private:
    std::shared_ptr<TestDatabase> database_;
    std::filesystem::path root_;
    std::filesystem::path data_dir_;
    std::string url_;
    pid_t pid_ = -1;
};

}  // namespace orv::backend::test
