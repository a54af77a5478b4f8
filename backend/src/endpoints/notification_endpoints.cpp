#include "accounts.hpp"
#include "endpoints/endpoints.hpp"
#include "notifications.hpp"
#include "request_json.hpp"

namespace orv::backend {

void add_notification_endpoints(Router& router, Service& service) {
    router.add("GET", "/notifications", [&service](const Request& request) {
        Account me = require_account(service.db, request);
        return Response::json(200, {{"notifications", list_notifications(service.db, me.id)}});
    });

    router.add("POST", "/notifications/read", [&service](const Request& request) {
        Account me = require_account(service.db, request);
        auto id = optional_id_field(object_body(request), "notifId");
        if (!id) throw ApiError(400, "Не указано поле «notifId»");
        if (!mark_notification_read(service.db, me.id, *id))
            throw ApiError(404, "Уведомление не найдено");
        return Response::json(200, {{"ok", true}});
    });
}

}  // namespace orv::backend
