/*
 * Turns a kept entry into JSON or secret text and back. Reading JSON gives nothing for a shape it
 * cannot use, while reading text always gives an entry, if need be with the whole text as the
 * token.
 */
#include "token_store/kept_token.hpp"

namespace orv {

nlohmann::json kept_token_json(const KeptToken& kept) {
    nlohmann::json value = {{"token", kept.token ? nlohmann::json(*kept.token) : nlohmann::json()}};
    if (kept.savedAt) value["savedAt"] = *kept.savedAt;
    return value;
}

std::optional<KeptToken> kept_token_from_json(const nlohmann::json& value) {
    if (value.is_string()) return KeptToken{value.get<std::string>(), std::nullopt};
    if (!value.is_object()) return std::nullopt;
    const auto token = value.find("token");
    if (token == value.end() || !(token->is_string() || token->is_null())) return std::nullopt;
    KeptToken kept;
    if (token->is_string()) kept.token = token->get<std::string>();
    const auto savedAt = value.find("savedAt");
    // A time that is no integer is dropped without losing the token: "savedAt": "x" reads as an
    // unknown time.
    if (savedAt != value.end() && savedAt->is_number_integer()) kept.savedAt = savedAt->get<std::int64_t>();
    // A sign-out means something only with its time.
    if (!kept.token && !kept.savedAt) return std::nullopt;
    return kept;
}

std::string kept_token_text(const KeptToken& kept) {
    // Without a time there is nothing to add to the token: stored bare, as before.
    if (kept.token && !kept.savedAt) return *kept.token;
    return kept_token_json(kept).dump();
}

KeptToken kept_token_from_text(const std::string& text) {
    // With exceptions off, text that is not JSON gives a discarded value, which is no object. A
    // token such as 12345 parses as a number and so is kept as it stands too.
    const auto value = nlohmann::json::parse(text, nullptr, false);
    if (value.is_object()) {
        if (auto kept = kept_token_from_json(value)) return *kept;
    }
    return {text, std::nullopt};
}

TokenLookup lookup_of(const KeptToken& kept) { return {true, kept.token, kept.savedAt}; }

}  // namespace orv
