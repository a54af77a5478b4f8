#include "settings.hpp"

#include <cstdlib>
#include <stdexcept>

namespace orv::backend {
namespace {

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
};

int parse_positive(const std::string& flag, const std::string& value) {
    try {
        std::size_t used = 0;
        int n = std::stoi(value, &used);
        if (used == value.size() && n > 0) return n;
    } catch (const std::exception&) {
    }
    throw std::invalid_argument(flag + " needs a positive whole number, got \"" + value + "\"");
}

void apply(Settings& s, const std::string& flag, const std::string& value) {
    if (flag == "--listen") parse_listen_address(value, s.listen_host, s.listen_port);
    else if (flag == "--data") s.data_dir = value;
    else if (flag == "--public-url") s.public_url = value;
    else if (flag == "--smtp-url") s.smtp_url = value;
    else if (flag == "--mail-from") s.mail_from = value;
    else if (flag == "--code-lifetime") s.code_lifetime_seconds = parse_positive(flag, value);
    else if (flag == "--demo-files") s.demo_files_dir = value;
}

}  // namespace

std::optional<std::string> process_env(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    if (!value) return std::nullopt;
    return std::string(value);
}

void parse_listen_address(const std::string& text, std::string& host, std::uint16_t& port) {
    auto colon = text.rfind(':');
    if (colon == std::string::npos || colon + 1 == text.size())
        throw std::invalid_argument("--listen needs HOST:PORT, got \"" + text + "\"");
    std::string h = text.substr(0, colon);
    if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
    std::string p = text.substr(colon + 1);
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
    for (const Flag& f : kFlags)
        if (auto value = env(f.env); value && !value->empty()) apply(s, f.name, *value);
    if (auto v = env("ORV_SMTP_USER")) s.smtp_user = *v;
    if (auto v = env("ORV_SMTP_PASSWORD")) s.smtp_password = *v;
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
            value = args[++i];
        }
        apply(s, flag, *value);
    }
    return s;
}

std::string usage_text() {
    std::string text = "usage: orv-backend [options]\n";
    for (const Flag& f : kFlags)
        text += std::string("  ") + f.name + " VALUE\t" + f.help + " [env " + f.env + "]\n";
    text += "  ORV_ADMIN_KEY (environment only): key of the /admin endpoints; unset = refused\n";
    return text;
}

}  // namespace orv::backend
