/*
 * Stateless checks on the text alone; whether a name or address is already taken has to be asked
 * elsewhere.
 */
#include "account_rules.hpp"

namespace orv::backend {

bool valid_username(std::string_view name) {
    if (name.empty() || name.size() > 10) return false;
    for (char c : name) {
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
        if (!ok) return false;
    }
    return true;
}

bool valid_password(std::string_view password) {
    std::size_t characters = 0;
    // UTF-8 continuation bytes look like 10xxxxxx and are skipped: "пароль12" is 14 bytes but 8
    // characters, so it passes.
    for (unsigned char c : password)
        if ((c & 0xC0) != 0x80) ++characters;  // count lead bytes only
    return characters >= 8 && characters <= 20;
}

bool valid_email(std::string_view email) {
    if (email.size() > 254) return false;
    auto at = email.find('@');
    if (at == std::string_view::npos || at == 0 || email.find('@', at + 1) != std::string_view::npos)
        return false;
    std::string_view domain = email.substr(at + 1);
    auto dot = domain.find('.');
    // An empty domain has no dot, so the first test ends the check before back() could touch an
    // empty view.
    if (dot == std::string_view::npos || dot == 0 || domain.back() == '.') return false;
    for (unsigned char c : email)
        if (c <= ' ' || c == 0x7F) return false;
    return true;
}

}  // namespace orv::backend
