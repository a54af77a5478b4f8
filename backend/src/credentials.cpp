/*
 * Wraps libsodium for two kinds of secret. Passwords get a slow, salted hash that only
 * password_matches() can check. Tokens and codes get a fast hash that is the same for the same
 * input, so its hex form can be compared with a stored one.
 */
#include "credentials.hpp"

#include <sodium.h>

#include <array>
#include <cstdio>
#include <stdexcept>

namespace orv::backend {
namespace {

using Digest = std::array<unsigned char, crypto_generichash_BYTES>;

Digest digest(std::string_view data, std::string_view key = {}) {
    Digest out{};
    crypto_generichash(out.data(), out.size(), reinterpret_cast<const unsigned char*>(data.data()),
                       data.size(), reinterpret_cast<const unsigned char*>(key.data()),
                       key.size());
    return out;
}

std::string to_hex(const unsigned char* bytes, std::size_t size) {
    // sodium_bin2hex() also writes a closing zero, hence the extra character that is removed
    // again: 32 bytes need 65 and return 64.
    std::string hex(size * 2 + 1, '\0');
    sodium_bin2hex(hex.data(), hex.size(), bytes, size);
    hex.pop_back();
    return hex;
}

}  // namespace

void init_credentials() {
    // Only a negative result is a failure; a repeated call answers 1 and does no harm.
    if (sodium_init() < 0) throw std::runtime_error("libsodium cannot start");
}

std::string hash_password(std::string_view password) {
    char out[crypto_pwhash_STRBYTES];
    // Each call draws a new salt, so hashing one password twice gives different texts.
    if (crypto_pwhash_str(out, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                          crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
        throw std::runtime_error("out of memory while hashing a password");
    return out;
}

bool password_matches(const std::string& stored_hash, std::string_view password) {
    // Salt and cost are read from the stored text, so hashes made with other limits still verify.
    return crypto_pwhash_str_verify(stored_hash.c_str(), password.data(), password.size()) == 0;
}

std::string new_token() {
    std::array<unsigned char, 32> bytes{};
    randombytes_buf(bytes.data(), bytes.size());
    return to_hex(bytes.data(), bytes.size());
}

std::string token_hash(std::string_view token) {
    Digest d = digest(token);
    return to_hex(d.data(), d.size());
}

std::string new_code() {
    char out[8];
    // The draw is 0 to 9999 without modulo bias, padded with zeros: 7 becomes "0007".
    std::snprintf(out, sizeof out, "%04u", static_cast<unsigned>(randombytes_uniform(10000)));
    return out;
}

std::string code_hash(std::string_view temp_token, std::string_view code) {
    // generichash keys are limited to 64 bytes: key with the token's own hash.
    Digest key = digest(temp_token);
    Digest d = digest(code, std::string_view(reinterpret_cast<const char*>(key.data()), key.size()));
    return to_hex(d.data(), d.size());
}

std::string new_public_id() {
    // The draw ends at 899999, so the sum stays within six digits.
    return std::to_string(100000 + randombytes_uniform(900000));
}

bool secrets_equal(std::string_view a, std::string_view b) {
    Digest da = digest(a);
    Digest db = digest(b);
    return sodium_memcmp(da.data(), db.data(), da.size()) == 0;
}

}  // namespace orv::backend
