/*
 * Turns a request body into checked values. object_body() comes first and guarantees an object, in
 * which the field readers then look up one name each. JSON null counts the same as a missing
 * field; the reader decides whether that is an error or an empty optional. A value of the wrong
 * type is refused even where the field is optional.
 */
#include "request_json.hpp"

#include <cctype>

namespace orv::backend {
namespace {

std::string quoted(const char* name) { return std::string("«") + name + "»"; }

}  // namespace

nlohmann::json object_body(const Request& request) {
    // With exceptions switched off, a syntax error gives a discarded value, so that is tested
    // first; an empty body ends there too.
    nlohmann::json body = nlohmann::json::parse(request.body, nullptr, false);
    if (body.is_discarded()) throw ApiError(400, "Некорректный JSON");
    if (!body.is_object()) throw ApiError(400, "Тело запроса должно быть объектом JSON");
    return body;
}

std::string text_field(const nlohmann::json& body, const char* name) {
    auto value = optional_text_field(body, name);
    if (!value) throw ApiError(400, "Не указано поле " + quoted(name));
    return *value;
}

std::optional<std::string> optional_text_field(const nlohmann::json& body, const char* name) {
    auto it = body.find(name);
    if (it == body.end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) throw ApiError(400, "Поле " + quoted(name) + " должно быть строкой");
    return it->get<std::string>();
}

bool bool_field(const nlohmann::json& body, const char* name) {
    auto it = body.find(name);
    if (it == body.end() || it->is_null()) throw ApiError(400, "Не указано поле " + quoted(name));
    if (!it->is_boolean()) throw ApiError(400, "Поле " + quoted(name) + " должно быть true или false");
    return it->get<bool>();
}

std::optional<std::int64_t> optional_id_field(const nlohmann::json& body, const char* name) {
    auto it = body.find(name);
    if (it == body.end() || it->is_null()) return std::nullopt;
    if (it->is_number_integer()) return it->get<std::int64_t>();
    if (it->is_string()) {
        const std::string& text = it->get_ref<const std::string&>();
        // Any 18 digits fit in 64 bits while 19 may not, so the limit keeps stoll from
        // overflowing. The text "42" gives 42; "-5", "4.2" and "" are refused.
        bool digits = !text.empty() && text.size() <= 18;
        for (char c : text) digits = digits && std::isdigit(static_cast<unsigned char>(c));
        if (digits) return std::stoll(text);
    }
    throw ApiError(400, "Поле " + quoted(name) + " должно быть числом");
}

}  // namespace orv::backend
