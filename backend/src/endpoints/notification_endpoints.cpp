/*
 * Lets a signed-in account list its notifications and mark one of them as read. Both handlers
 * resolve the caller's account first and pass its id on with the query, and a refusal is thrown as
 * ApiError.
 */
#include "accounts.hpp"
#include "endpoints/endpoints.hpp"
#include "notifications.hpp"
#include "request_json.hpp"
#include "sessions.hpp"

namespace orv::backend {

void add_notification_endpoints(Router& router, Service& service) {
    router.add("GET", "/notifications", RouteMode::write, [&service](const Request& request, Database& db) {
        Account me = require_account(db, request, service.settings.session_lifetime_seconds);
        return Response::json(200, {{"notifications", list_notifications(db, me.id)}});
    });

    router.add("POST", "/notifications/read", RouteMode::write, [&service](const Request& request, Database& db) {
        Account me = require_account(db, request, service.settings.session_lifetime_seconds);
        // A missing id is refused with 400 before any change is attempted.
        auto id = optional_id_field(object_body(request), "notifId");
        if (!id) throw ApiError(400, "Не указано поле «notifId»");
        // The account id goes along with the notification id, and a false result becomes 404.
        if (!mark_notification_read(db, me.id, *id))
            throw ApiError(404, "Уведомление не найдено");
        return Response::json(200, {{"ok", true}});
    });
}

}  // namespace orv::backend
