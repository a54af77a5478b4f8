#pragma once
// Session tokens in an owner-only file, for machines without a secret store (a
// minimal desktop, a session without the Secret Service), as command-line tools keep
// their credentials: readable and writable by the player's account alone, replaced
// atomically, never read through a link.
#include <filesystem>
#include <memory>

#include "token_store/token_store.hpp"

namespace orv {

// `file` holds a JSON object mapping user names to kept entries (kept_token.hpp); a
// bare token string from an earlier launcher is read as a token of unknown time.
std::unique_ptr<TokenStore> make_token_file_store(std::filesystem::path file);

// The file in the per-user data folder; nothing when the system names no such folder.
std::unique_ptr<TokenStore> make_default_token_file_store();

}  // namespace orv
