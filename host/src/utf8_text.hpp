#pragma once
// Checks and mends text that must be UTF-8 before it becomes JSON.
#include <nlohmann/json.hpp>
#include <string>

namespace orv {

// The JSON writer refuses text that is not UTF-8, which makes it the check.
inline bool is_utf8(const std::string& text) {
    try {
        (void)nlohmann::json(text).dump();
        return true;
    } catch (const nlohmann::json::type_error&) {
        return false;
    }
}

// The text with every byte that is not part of valid UTF-8 replaced by U+FFFD.
inline std::string valid_utf8(const std::string& text) {
    if (is_utf8(text)) return text;
    return nlohmann::json::parse(nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace))
        .get<std::string>();
}

}  // namespace orv
