/*
 * Builds the service's settings from defaults, environment variables and command-line options, in
 * that order, so that a later source overrides an earlier one. Both sources pass through one table
 * of options and one function that checks and stores a value, which gives them the same rules and
 * messages. Bad input is reported as std::invalid_argument, which main() answers with the usage
 * text and exit code 2. The environment is read through a lookup function passed in by the caller,
 * so parsing does not depend on the real process environment.
 */
#include "settings.hpp"

#include <cstdlib>
#include <stdexcept>

#include "postgresql_database.hpp"

namespace orv::backend {
namespace {

// One option under its command-line and environment names. The table decides which options are
// recognised and feeds the help text, but apply() needs a branch for the same name, or the option
// is accepted without effect.
struct Flag {
    const char* name;
    const char* env;
    const char* help;
};

// Secrets (admin key, SMTP password) come from the environment only, so they never
// show in the process list.
const Flag kFlags[] = {
    {"--listen", "ORV_BACKEND_LISTEN", "HOST:PORT to serve on (default 127.0.0.1:3000; port 0 picks a free one)"},
    {"--data", "ORV_BACKEND_DATA", "data folder: database, outbox.jsonl, files/ (default ./backend-data)"},
    {"--public-url", "ORV_PUBLIC_URL", "base URL of the demo catalogue's archive links (default http://<listen>)"},
    {"--smtp-url", "ORV_SMTP_URL", "smtp:// or smtps:// server for real mail; credentials in ORV_SMTP_USER, ORV_SMTP_PASSWORD"},
    {"--mail-from", "ORV_MAIL_FROM", "sender address of e-mailed codes"},
    {"--code-lifetime", "ORV_CODE_LIFETIME", "seconds an e-mailed code stays valid (default 600)"},
    {"--demo-files", "ORV_DEMO_FILES", "folder of the demo game archives copied into files/ at first start"},
    {"--database", "ORV_DATABASE", "postgresql://... URL of a database shared by several instances (default: SQLite in the data folder)"},
    {"--session-lifetime", "ORV_SESSION_LIFETIME", "seconds a session lasts after its last use (default 2592000, 30 days)"},
    {"--throttle-window", "ORV_THROTTLE_WINDOW", "seconds over which failed sign-ins are counted (default 60)"},
    {"--account-attempts", "ORV_ACCOUNT_ATTEMPTS", "failed sign-ins per account within the window (default 5)"},
    {"--address-attempts", "ORV_ADDRESS_ATTEMPTS", "failed sign-ins, registrations and wrong codes per client address within the window (default 30)"},
    {"--trusted-proxy", "ORV_TRUSTED_PROXIES", "comma-separated addresses of load balancers whose X-Forwarded-For is believed"},
    {"--hash-workers", "ORV_HASH_WORKERS", "password hashes computed at once; more sign-ins get 503 (default: one per processor)"},
    {"--threads", "ORV_BACKEND_THREADS", "threads serving requests (default 8)"},
};

int parse_positive(const std::string& flag, const std::string& value) {
    try {
        std::size_t used = 0;
        int n = std::stoi(value, &used);
        // stoi stops at the first character that is not part of the number: "600s" gives 600 with
        // 3 of 4 characters used and is refused. Zero and negative numbers fall through to the
        // same error, as do the exceptions for text without a number or a value too large for int.
        if (used == value.size() && n > 0) return n;
    } catch (const std::exception&) {
    }
    throw std::invalid_argument(flag + " needs a positive whole number, got \"" + value + "\"");
}

// Expects a flag taken from kFlags; an unknown name is ignored here, so the caller checks it
// first. Single values replace what an earlier source set, while trusted proxies are appended to
// those already listed.
void apply(Settings& s, const std::string& flag, const std::string& value) {
    if (flag == "--listen") parse_listen_address(value, s.listen_host, s.listen_port);
    else if (flag == "--data") s.data_dir = value;
    else if (flag == "--public-url") s.public_url = value;
    else if (flag == "--smtp-url") s.smtp_url = value;
    else if (flag == "--mail-from") s.mail_from = value;
    else if (flag == "--code-lifetime") s.code_lifetime_seconds = parse_positive(flag, value);
    else if (flag == "--demo-files") s.demo_files_dir = value;
    else if (flag == "--database") {
        if (!is_postgresql_url(value))
            throw std::invalid_argument("--database needs a postgresql:// URL, got \"" + value + "\"");
        s.database_url = value;
    } else if (flag == "--session-lifetime") s.session_lifetime_seconds = parse_positive(flag, value);
    else if (flag == "--throttle-window") s.throttle_window_seconds = parse_positive(flag, value);
    else if (flag == "--account-attempts") s.account_attempts = parse_positive(flag, value);
    else if (flag == "--address-attempts") s.address_attempts = parse_positive(flag, value);
    else if (flag == "--trusted-proxy") {
        std::size_t start = 0;
        // Empty items are skipped, spaces are kept: "a,,b" gives a and b. The <= lets a trailing
        // comma end normally, since substr at exactly the end of the text is valid and returns an
        // empty item.
        while (start <= value.size()) {
            std::size_t comma = value.find(',', start);
            std::string item = value.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
            if (!item.empty()) s.trusted_proxies.push_back(item);
            if (comma == std::string::npos) break;
            start = comma + 1;
        }
    } else if (flag == "--hash-workers") s.hash_workers = parse_positive(flag, value);
    else if (flag == "--threads") s.serving_threads = parse_positive(flag, value);
}

// A password inside a connection URL (user:password@ or password=) would show in the
// process list; on the command line it is refused.
bool url_has_password(const std::string& url) {
    auto scheme_end = url.find("://");
    if (scheme_end == std::string::npos) return false;
    std::size_t start = scheme_end + 3;
    std::size_t end = url.find_first_of("/?", start);
    std::string authority = url.substr(start, end == std::string::npos ? std::string::npos : end - start);
    auto at = authority.rfind('@');
    if (at != std::string::npos && authority.substr(0, at).find(':') != std::string::npos) return true;
    auto query = url.find('?');
    // Looks for the word anywhere after the question mark, so a parameter whose name merely ends
    // in password is refused too.
    return query != std::string::npos && url.find("password=", query) != std::string::npos;
}

}  // namespace

std::optional<std::string> process_env(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    if (!value) return std::nullopt;
    // Copied at once, because the pointer from getenv may stop being valid when the environment
    // changes. A variable set to nothing comes back as empty text, not as nullopt.
    return std::string(value);
}

// Splits at the last colon, so the colons of a bracketed IPv6 host stay in the host, which is
// stored without its brackets. The outputs are written only after every check has passed; a throw
// leaves them as they were.
void parse_listen_address(const std::string& text, std::string& host, std::uint16_t& port) {
    auto colon = text.rfind(':');
    if (colon == std::string::npos || colon + 1 == text.size())
        throw std::invalid_argument("--listen needs HOST:PORT, got \"" + text + "\"");
    std::string h = text.substr(0, colon);
    if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
    std::string p = text.substr(colon + 1);
    // Stays -1 when stoi throws, and returns to -1 when characters follow the number, so one range
    // check below covers each bad form. Port 0 passes.
    int n = -1;
    try {
        std::size_t used = 0;
        n = std::stoi(p, &used);
        if (used != p.size()) n = -1;
    } catch (const std::exception&) {
    }
    if (n < 0 || n > 65535) throw std::invalid_argument("--listen has a bad port: \"" + p + "\"");
    host = h;
    port = static_cast<std::uint16_t>(n);
}

Settings parse_settings(const std::vector<std::string>& args, const EnvLookup& env) {
    Settings s;
    // An empty variable counts as unset and leaves the default. An invalid one throws here, even
    // if the command line would have replaced it.
    for (const Flag& f : kFlags)
        if (auto value = env(f.env); value && !value->empty()) apply(s, f.name, *value);
    if (auto v = env("ORV_SMTP_USER")) s.smtp_user = *v;
    if (auto v = env("ORV_SMTP_PASSWORD")) s.smtp_password = *v;
    // An empty key must not become a valid one: admin_key stays unset, the state in which main()
    // announces that the /admin endpoints are refused.
    if (auto v = env("ORV_ADMIN_KEY"); v && !v->empty()) s.admin_key = *v;

    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string flag = args[i];
        std::optional<std::string> value;
        if (auto eq = flag.find('='); eq != std::string::npos) {
            value = flag.substr(eq + 1);
            flag.resize(eq);
        }
        bool known = false;
        for (const Flag& f : kFlags) known = known || flag == f.name;
        if (!known) throw std::invalid_argument("unknown option " + flag);
        if (!value) {
            if (i + 1 >= args.size()) throw std::invalid_argument(flag + " needs a value");
            // The next argument is taken as the value whatever it looks like, even if it starts
            // with --, and the loop skips it.
            value = args[++i];
        }
        // Checked before apply() and for arguments only; a URL from the environment does not pass
        // this way and may carry a password.
        if (flag == "--database" && url_has_password(*value))
            throw std::invalid_argument(
                "--database: keep the password out of the command line; give the URL in ORV_DATABASE "
                "or the password in PGPASSWORD or ~/.pgpass");
        apply(s, flag, *value);
    }
    return s;
}

// Built from the table that the parser uses, so a new option appears in the help by itself; the
// admin key has no flag and is added by hand.
std::string usage_text() {
    std::string text = "usage: orv-backend [options]\n";
    for (const Flag& f : kFlags)
        text += std::string("  ") + f.name + " VALUE\t" + f.help + " [env " + f.env + "]\n";
    text += "  ORV_ADMIN_KEY (environment only): key of the /admin endpoints; unset = refused\n";
    return text;
}

}  // namespace orv::backend
