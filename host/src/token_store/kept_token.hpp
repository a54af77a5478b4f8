#pragma once
// A kept entry (token_store.hpp) in the form the stores hold it: the JSON object
// {"token": "…" or null, "savedAt": milliseconds}, which is the token file's value per
// user name and the secret text of a system store. A bare string in the file, or any
// other secret text, is a token of unknown time, as launchers before this one kept
// every token (and as a token without a time is still written).
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "token_store/token_store.hpp"

namespace orv {

nlohmann::json kept_token_json(const KeptToken& kept);
// Nothing when `value` is neither such an object nor a string.
std::optional<KeptToken> kept_token_from_json(const nlohmann::json& value);

std::string kept_token_text(const KeptToken& kept);
KeptToken kept_token_from_text(const std::string& text);

// What a store's lookup answers for an entry it holds.
TokenLookup lookup_of(const KeptToken& kept);

}  // namespace orv
