/*
 * Lets signed-in players ask each other for friendship, answer such requests, end a friendship and
 * list their friends. Each handler first resolves the caller from the session; those that change
 * something then find the other player from the body, check how the two stand and only then write.
 * A pending request has a direction, sender first and receiver second, and the argument order in
 * the calls carries it. The routes use RouteMode::write, so the checks and the change belong to
 * one transaction. Sending and accepting also leave a notification for the other player.
 */
#include <nlohmann/json.hpp>

#include "accounts.hpp"
#include "clock.hpp"
#include "endpoints/endpoints.hpp"
#include "friendships.hpp"
#include "notifications.hpp"
#include "request_json.hpp"
#include "sessions.hpp"

namespace orv::backend {
namespace {

// Built once and copied into each reply that returns it.
const Response kOk = Response::json(200, {{"ok", true}});

// The account named by the field `name` (a user name), or 404.
Account named_account(Database& db, const nlohmann::json& body, const char* name) {
    auto account = find_account_by_username(db, text_field(body, name));
    if (!account) throw ApiError(404, "Пользователь не найден");
    return *account;
}

// The target of a friend request: `toId` (public id as text or number) or `toUsername`.
Account request_target(Database& db, const nlohmann::json& body) {
    std::optional<Account> target;
    // `toId` wins when both fields are present, and an id that matches nobody ends in 404 without
    // trying `toUsername`. A null `toId` counts as absent.
    if (auto it = body.find("toId"); it != body.end() && !it->is_null()) {
        if (it->is_string()) target = find_account_by_public_id(db, it->get<std::string>());
        else if (it->is_number_integer()) target = find_account_by_public_id(db, std::to_string(it->get<std::int64_t>()));
        else throw ApiError(400, "Поле «toId» должно быть строкой или числом");
    } else if (auto username = optional_text_field(body, "toUsername")) {
        target = find_account_by_username(db, *username);
    } else {
        throw ApiError(400, "Укажите имя пользователя или ID");
    }
    if (!target) throw ApiError(404, "Пользователь не найден");
    return *target;
}

Response send_request(Service& service, const Request& request, Database& db) {
    Account me = require_account(db, request, service.settings.session_lifetime_seconds);
    Account target = request_target(db, object_body(request));
    if (target.id == me.id) throw ApiError(400, "Нельзя добавить себя");
    if (are_friends(db, me.id, target.id)) throw ApiError(409, "Уже в друзьях");
    if (request_pending(db, me.id, target.id)) throw ApiError(409, "Заявка уже отправлена");
    // Looks in the opposite direction. Without it two players could each hold a waiting request to
    // the other; the caller is told to accept the existing one.
    if (request_pending(db, target.id, me.id))
        throw ApiError(409, "Этот игрок уже отправил вам заявку — примите её в уведомлениях");
    add_request(db, me.id, target.id);
    add_notification(db, target.id, notification_types::kFriendRequest, me.username,
                     me.username + " хочет добавить вас в друзья");
    return kOk;
}

Response accept_request(Service& service, const Request& request, Database& db) {
    Account me = require_account(db, request, service.settings.session_lifetime_seconds);
    Account from = named_account(db, object_body(request), "fromUsername");
    // Accepting twice is harmless: the second answer confirms the friendship.
    if (are_friends(db, me.id, from.id)) return kOk;
    // The sender comes first, so only the receiver can accept. If A asked B and A posts B's name
    // here, the lookup is for a request from B to A and ends in 404.
    if (!request_pending(db, from.id, me.id)) throw ApiError(404, "Заявка не найдена");
    befriend(db, me.id, from.id);
    add_notification(db, from.id, notification_types::kFriendAccepted, me.username,
                     me.username + " принял(а) вашу заявку в друзья");
    return kOk;
}

Response reject_request(Service& service, const Request& request, Database& db) {
    Account me = require_account(db, request, service.settings.session_lifetime_seconds);
    Account from = named_account(db, object_body(request), "fromUsername");
    // The result of the deletion is the check itself, so rejecting twice gives 404 the second
    // time, unlike accepting. The sender is not notified.
    if (!drop_request(db, from.id, me.id)) throw ApiError(404, "Заявка не найдена");
    return kOk;
}

Response remove_friend(Service& service, const Request& request, Database& db) {
    Account me = require_account(db, request, service.settings.session_lifetime_seconds);
    Account other = named_account(db, object_body(request), "friendUsername");
    // As with rejecting, a false result means there was nothing to remove, and the other player
    // gets no notification.
    if (!unfriend(db, me.id, other.id)) throw ApiError(404, "Этого игрока нет в ваших друзьях");
    return kOk;
}

}  // namespace

void add_friend_endpoints(Router& router, Service& service) {
    router.add("GET", "/friends", RouteMode::write, [&service](const Request& request, Database& db) {
        Account me = require_account(db, request, service.settings.session_lifetime_seconds);
        // Starting from an explicit array makes a player without friends receive [] and not null.
        nlohmann::json list = nlohmann::json::array();
        // Read once, so that all profiles in the reply are judged against the same moment.
        std::int64_t now = now_seconds();
        for (const Account& f : friends_of(db, me.id)) list.push_back(public_profile(f, now));
        return Response::json(200, {{"friends", list}});
    });
    using Action = Response (*)(Service&, const Request&, Database&);
    // A new POST action needs only a row here, but it must call require_account itself: the loop
    // below adds no sign-in check.
    const std::pair<const char*, Action> actions[] = {
        {"/friends/request", send_request},
        {"/friends/accept", accept_request},
        {"/friends/reject", reject_request},
        {"/friends/remove", remove_friend},
    };
    for (auto [path, action] : actions)
        router.add("POST", path, RouteMode::write,
                   [&service, action](const Request& r, Database& db) { return action(service, r, db); });
}

}  // namespace orv::backend
