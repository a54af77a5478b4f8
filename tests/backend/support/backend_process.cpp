/*
 * Starts the service as a child process and learns its address by polling the log file that
 * receives its output. Log and data folder share one temporary root, and mails are read from the
 * outbox file in that data folder while the service runs. The constructor returns only when the
 * address is known; otherwise it cleans up and throws. The destructor prints the log if the test
 * has failed, stops the process and removes the root, in that order, and the database share is
 * released last.
 */
#include "backend_process.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace orv::backend::test {
namespace fs = std::filesystem;

namespace {

// The environment variable wins over the path compiled in under the same name; an empty variable
// counts as unset.
std::string binary_path() {
    const char* from_env = std::getenv("ORV_BACKEND_BIN");
    return from_env && *from_env ? from_env : ORV_BACKEND_BIN;
}

fs::path fresh_root() {
    std::random_device seed;
    std::mt19937_64 rng(seed());
    for (int attempt = 0; attempt < 100; ++attempt) {
        fs::path p = fs::temp_directory_path() / ("orv-backend-test-" + std::to_string(rng()));
        // create_directory answers false when the folder already exists, so a true result means
        // the folder is new and belongs to this object alone.
        if (fs::create_directory(p)) return p;
    }
    throw std::runtime_error("cannot create a temp folder");
}

// A file that does not exist reads as empty text, which lets callers poll a log or outbox that has
// not been written yet.
std::string read_file(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

}  // namespace

BackendProcess::BackendProcess(BackendOptions options) {
    database_ = options.database ? options.database : std::make_shared<TestDatabase>();
    root_ = fresh_root();
    data_dir_ = root_ / "data";
    fs::path log = root_ / "stdout.log";

    // Port 0 lets the system pick a free port, so services can run side by side; the real port is
    // known only from the log.
    std::vector<std::string> args = {binary_path(), "--listen", "127.0.0.1:0", "--data",
                                     data_dir_.string()};
    std::vector<std::string> database_args = database_->backend_args();
    args.insert(args.end(), database_args.begin(), database_args.end());
    args.insert(args.end(), options.extra_args.begin(), options.extra_args.end());
    std::vector<std::string> env;
    // rfind with position 0 is a prefix test: "ORV_X=1" gives 0 and is dropped, "MY_ORV_X=1" gives
    // npos and is kept. Settings of the surrounding shell thus cannot change a test.
    for (char** e = environ; *e; ++e)
        if (std::string(*e).rfind("ORV_", 0) != 0) env.emplace_back(*e);
    if (options.admin_key) env.push_back("ORV_ADMIN_KEY=" + *options.admin_key);
    // Added after the filter, since entries such as ORV_TEST_CLOCK carry the same prefix.
    env.insert(env.end(), options.env.begin(), options.env.end());

    // These hold pointers into the strings of `args` and `env`, so neither vector may change until
    // posix_spawn has returned.
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    // Output goes to a file, never a pipe, so a chatty service can never block.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Must follow the open action: descriptor 2 becomes a copy of the log that descriptor 1 now
    // points to, so errors land in the same file.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    // posix_spawn returns the error number itself, which is why strerror gets `rc` and not errno.
    int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("cannot start " + args[0] + ": " + std::strerror(rc));

    static const std::string kReady = "listening on ";
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        std::string out = read_file(log);
        if (auto at = out.find(kReady); at != std::string::npos) {
            auto end = out.find('\n', at);
            // Without the newline the address may be only half written, so the loop reads again.
            if (end != std::string::npos) {
                // With `at` 5 and `end` 40, the 13 characters of kReady are skipped: the address
                // starts at 18 and is 40 - 5 - 13 = 22 long.
                url_ = out.substr(at + kReady.size(), end - at - kReady.size());
                return;
            }
        }
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            // waitpid has already reaped the child, so its number must not be signalled or waited
            // for again.
            pid_ = -1;
            // Read again: its last words may have come after the read above.
            out = read_file(log);
            fs::remove_all(root_);
            throw std::runtime_error("orv-backend exited before listening:\n" + out);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::string out = read_file(log);
    // A constructor that throws gets no destructor call, so the process and the folder are cleaned
    // up here by hand.
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
    fs::remove_all(root_);
    throw std::runtime_error("orv-backend did not start listening:\n" + out);
}

BackendProcess::~BackendProcess() {
    // Has to come before the folder is removed, because the log lies in it.
    if (::testing::Test::HasFailure())
        std::cerr << "--- orv-backend output (" << url_ << ") ---\n" << read_file(root_ / "stdout.log") << "---\n";
    if (pid_ > 0) {
        // A service stuck in a request (a test left its hashing gate shut) is killed.
        kill(pid_, SIGTERM);
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        // Zero means the child is still running; any other result ends the loop, and the child's
        // own number means it has been reaped.
        while (waitpid(pid_, nullptr, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                kill(pid_, SIGKILL);
                waitpid(pid_, nullptr, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    // The error_code form reports a failed removal without throwing, which a destructor must not
    // do.
    std::error_code ec;
    fs::remove_all(root_, ec);
}

std::vector<nlohmann::json> BackendProcess::outbox() const {
    std::vector<nlohmann::json> mails;
    std::istringstream lines(read_file(data_dir_ / "outbox.jsonl"));
    for (std::string line; std::getline(lines, line);)
        if (!line.empty()) mails.push_back(nlohmann::json::parse(line));
    return mails;
}

std::string BackendProcess::last_code(const std::string& to) const {
    auto mails = outbox();
    // New mails stand at the end of the outbox, so the search runs backwards and stops at the
    // newest match.
    for (auto it = mails.rbegin(); it != mails.rend(); ++it)
        if ((*it)["to"] == to) return (*it)["code"].get<std::string>();
    ADD_FAILURE() << "no mail to " << to;
    return "";
}

}  // namespace orv::backend::test
