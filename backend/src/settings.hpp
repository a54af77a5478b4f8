#pragma once
// The service's settings: command-line flags, each with an environment fallback.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace orv::backend {

struct Settings {
    std::string listen_host = "127.0.0.1";
    std::uint16_t listen_port = 3000;
    std::filesystem::path data_dir = "backend-data";
    std::string public_url;  // empty: http://<listen address with the bound port>
    std::string smtp_url;    // empty: mail goes to outbox.jsonl in the data folder
    std::string smtp_user;
    std::string smtp_password;
    std::string mail_from = "no-reply@orv-launcher.local";
    std::optional<std::string> admin_key;  // unset: every /admin/* request is refused
    int code_lifetime_seconds = 600;
    // empty: SQLite in the data folder; else a postgresql:// URL shared by instances
    std::string database_url;
    int session_lifetime_seconds = 30 * 24 * 60 * 60;  // sliding: counted from last use
    // Sign-in throttling: failures counted over the last throttle_window_seconds.
    int throttle_window_seconds = 60;
    int account_attempts = 5;   // failed sign-ins per account (or unknown login name)
    int address_attempts = 30;  // failed sign-ins, registrations and failed codes per address
    std::vector<std::string> trusted_proxies;  // peers whose X-Forwarded-For is believed
    int hash_workers = 0;                      // 0: one per processor
    int serving_threads = 8;
    std::filesystem::path demo_files_dir = ORV_DEMO_FILES_DIR;
    std::size_t max_body_bytes = 1024 * 1024;
};

using EnvLookup = std::function<std::optional<std::string>(const std::string&)>;

// The process environment, for parse_settings.
std::optional<std::string> process_env(const std::string& name);

// Reads flags from `args` (without the program name) over environment fallbacks.
// Throws std::invalid_argument with a message for the user on a bad or unknown flag.
Settings parse_settings(const std::vector<std::string>& args, const EnvLookup& env);

// The usage text printed for --help and after a flag error.
std::string usage_text();

// "HOST:PORT" (IPv6 hosts in brackets) into its parts; throws std::invalid_argument.
void parse_listen_address(const std::string& text, std::string& host, std::uint16_t& port);

}  // namespace orv::backend
