// Operator endpoints, all behind the X-KZ-Key header. Without an admin key in the
// service's settings every one of them is refused.
#include <nlohmann/json.hpp>

#include "credentials.hpp"
#include "endpoints/endpoints.hpp"
#include "news.hpp"
#include "request_json.hpp"
#include "settings_store.hpp"

namespace orv::backend {
namespace {

// Refuses by throwing, so an action behind it never starts. Both refusals are 403 and differ only
// in the message. The test for a configured key must come first: the comparison below dereferences
// that optional.
void require_admin(const Service& service, const Request& request) {
    if (!service.settings.admin_key)
        throw ApiError(403, "Администрирование отключено: ключ администратора не задан");
    auto key = request.header("x-kz-key");
    if (!key || !secrets_equal(*key, *service.settings.admin_key))
        throw ApiError(403, "Неверный ключ администратора");
}

using AdminAction = Response (*)(Database&, const nlohmann::json& body);

Response save_config(Database& db, const nlohmann::json& body) {
    write_setting(db, setting_keys::kConfig, body.dump());
    // prepare_demo_data rewrites the catalogue at each start while it is still the demo one; this
    // flag records that an operator's catalogue has taken its place.
    write_setting(db, setting_keys::kConfigIsDemo, "0");
    return Response::json(200, {{"ok", true}});
}

Response set_maintenance(Database& db, const nlohmann::json& body) {
    // The record is built field by field, so extra fields in the body are not stored. It replaces
    // the earlier record whole: {"enabled": true} alone stores an empty message and does not keep
    // the previous one.
    nlohmann::json record{{"enabled", bool_field(body, "enabled")},
                          {"message", optional_text_field(body, "message").value_or("")}};
    write_setting(db, setting_keys::kMaintenance, record.dump());
    return Response::json(200, record);
}

Response set_launcher_update(Database& db, const nlohmann::json& body) {
    nlohmann::json record{{"version", text_field(body, "version")},
                          {"url", optional_text_field(body, "url").value_or("")},
                          {"notes", optional_text_field(body, "notes").value_or("")}};
    write_setting(db, setting_keys::kLauncherUpdate, record.dump());
    return Response::json(200, record);
}

Response post_news(Database& db, const nlohmann::json& body) {
    // The values are positional, so their order here has to match NewsArticle.
    NewsArticle article{text_field(body, "title"), text_field(body, "text"),
                        optional_text_field(body, "image").value_or(""),
                        optional_text_field(body, "tag").value_or(""),
                        optional_text_field(body, "date").value_or("")};
    return Response::json(200, {{"id", add_news(db, article)}});
}

Response remove_news(Database& db, const nlohmann::json& body) {
    auto id = optional_id_field(body, "id");
    // A missing id is a malformed request (400), while an id that delete_news does not find gives
    // 404.
    if (!id) throw ApiError(400, "Не указано поле «id»");
    if (!delete_news(db, *id)) throw ApiError(404, "Новость не найдена");
    return Response::json(200, {{"ok", true}});
}

}  // namespace

void add_admin_endpoints(Router& router, Service& service) {
    const std::pair<const char*, AdminAction> actions[] = {
        {"/admin/config", save_config},
        {"/admin/maintenance", set_maintenance},
        {"/admin/launcher-update", set_launcher_update},
        {"/admin/news", post_news},
        {"/admin/news/delete", remove_news},
    };
    for (auto [path, action] : actions) {
        router.add("POST", path, RouteMode::write, [&service, action](const Request& request, Database& db) {
            // The key is checked before the body is parsed, so a caller without it gets 403
            // whatever was sent. The lambda holds `service` by reference, so the service must
            // outlive the router.
            require_admin(service, request);
            return action(db, object_body(request));
        });
    }
}

}  // namespace orv::backend
