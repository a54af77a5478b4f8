#pragma once
// Reading a request's JSON body and its fields; every problem becomes a 400 ApiError
// naming the field.
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "http_types.hpp"

namespace orv::backend {

// The body parsed as a JSON object.
nlohmann::json object_body(const Request& request);

// A required text field.
std::string text_field(const nlohmann::json& body, const char* name);
// A text field that may be absent or null.
std::optional<std::string> optional_text_field(const nlohmann::json& body, const char* name);
// A required boolean field.
bool bool_field(const nlohmann::json& body, const char* name);
// An id given as a JSON whole number or as text holding one.
std::optional<std::int64_t> optional_id_field(const nlohmann::json& body, const char* name);

}  // namespace orv::backend
