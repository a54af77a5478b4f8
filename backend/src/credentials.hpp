#pragma once
// Password hashes, tokens, e-mailed codes and key comparison, all on libsodium.
#include <string>
#include <string_view>

namespace orv::backend {

// Must run once before any other function here.
void init_credentials();

// argon2id hash in libsodium's self-describing text form.
std::string hash_password(std::string_view password);
bool password_matches(const std::string& stored_hash, std::string_view password);

// 32 random bytes as 64 lower-case hex digits, handed to the client once.
std::string new_token();
// What is stored for a token: its BLAKE2b-256 hash in hex. The token itself is never kept.
std::string token_hash(std::string_view token);

// A four-digit code, "0000" to "9999".
std::string new_code();
// Hash of a code keyed by the temporary token it belongs to, so the stored value is
// useless without the token, which only the client holds.
std::string code_hash(std::string_view temp_token, std::string_view code);

// A six-digit public account id, "100000" to "999999".
std::string new_public_id();

// Equal texts, in time that does not depend on where they differ or on the secret's
// length (both are hashed to a fixed size first).
bool secrets_equal(std::string_view a, std::string_view b);

}  // namespace orv::backend
