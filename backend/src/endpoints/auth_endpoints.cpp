// Two-step sign-in: /auth/login and /auth/register answer a temporary token and mail a
// four-digit code; /auth/confirm trades token and code for the account and a bearer
// token. A code lives code_lifetime_seconds; five wrong codes burn the temporary token.
#include <iostream>
#include <nlohmann/json.hpp>

#include "account_rules.hpp"
#include "accounts.hpp"
#include "clock.hpp"
#include "credentials.hpp"
#include "endpoints/endpoints.hpp"
#include "request_json.hpp"

namespace orv::backend {
namespace {

constexpr int kCodeTries = 5;

struct PendingSignIn {
    std::string mode;
    std::optional<std::int64_t> account_id;
    std::string username;
    std::string email;
    std::optional<std::string> password_hash;
    std::string code_hash;
    std::int64_t expires_at = 0;
    int tries_left = 0;
};

std::string trim(const std::string& text) {
    auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

// Records the pending sign-in, mails its code and returns the temporary token.
std::string start_sign_in(Service& service, PendingSignIn pending) {
    std::int64_t now = now_seconds();
    service.db.prepare("DELETE FROM pending_sign_ins WHERE expires_at <= ?").bind(1, now).run();

    std::string token = new_token();
    std::string code = new_code();
    service.db
        .prepare("INSERT INTO pending_sign_ins(token_hash, mode, user_id, username, email, "
                 "password_hash, code_hash, expires_at, tries_left) VALUES(?,?,?,?,?,?,?,?,?)")
        .bind(1, token_hash(token))
        .bind(2, pending.mode)
        .bind(3, pending.account_id)
        .bind(4, pending.username)
        .bind(5, pending.email)
        .bind(6, pending.password_hash)
        .bind(7, code_hash(token, code))
        .bind(8, now + service.settings.code_lifetime_seconds)
        .bind(9, kCodeTries)
        .run();
    try {
        service.mailer.send({pending.email, pending.username, code, pending.mode});
    } catch (const std::exception& e) {
        std::cerr << "orv-backend: " << e.what() << std::endl;
        throw ApiError(502, "Не удалось отправить письмо с кодом. Попробуйте позже");
    }
    return token;
}

std::optional<PendingSignIn> find_pending(Database& db, const std::string& hash) {
    Statement s = db.prepare(
        "SELECT mode, user_id, username, email, password_hash, code_hash, expires_at, tries_left "
        "FROM pending_sign_ins WHERE token_hash = ?");
    s.bind(1, hash);
    if (!s.step()) return std::nullopt;
    PendingSignIn p;
    p.mode = s.text(0);
    if (!s.is_null(1)) p.account_id = s.integer(1);
    p.username = s.text(2);
    p.email = s.text(3);
    p.password_hash = s.optional_text(4);
    p.code_hash = s.text(5);
    p.expires_at = s.integer(6);
    p.tries_left = static_cast<int>(s.integer(7));
    return p;
}

void forget_pending(Database& db, const std::string& hash) {
    db.prepare("DELETE FROM pending_sign_ins WHERE token_hash = ?").bind(1, hash).run();
}

void refuse_taken(Database& db, const std::string& username, const std::string& email) {
    if (find_account_by_username(db, username)) throw ApiError(409, "Это имя пользователя уже занято");
    if (find_account_by_email(db, email)) throw ApiError(409, "Эта почта уже зарегистрирована");
}

Response register_account(Service& service, const Request& request) {
    nlohmann::json body = object_body(request);
    std::string username = trim(text_field(body, "username"));
    std::string password = text_field(body, "password");
    std::string email = trim(text_field(body, "email"));
    if (!valid_username(username))
        throw ApiError(400, "Имя: от 1 до 10 символов, только латиница, цифры и _");
    if (!valid_password(password)) throw ApiError(400, "Пароль должен быть от 8 до 20 символов");
    if (!valid_email(email)) throw ApiError(400, "Некорректный адрес почты");
    refuse_taken(service.db, username, email);

    PendingSignIn pending;
    pending.mode = "register";
    pending.username = username;
    pending.email = email;
    pending.password_hash = hash_password(password);
    std::string token = start_sign_in(service, std::move(pending));
    return Response::json(200, {{"tempToken", token}, {"username", username}, {"email", email}});
}

Response login(Service& service, const Request& request) {
    nlohmann::json body = object_body(request);
    std::string login = trim(text_field(body, "login"));
    std::string password = text_field(body, "password");
    auto account = find_account_by_login(service.db, login);
    if (!account || !password_matches(account->password_hash, password))
        throw ApiError(401, "Неверное имя, почта или пароль");

    PendingSignIn pending;
    pending.mode = "login";
    pending.account_id = account->id;
    pending.username = account->username;
    pending.email = account->email;
    std::string token = start_sign_in(service, std::move(pending));
    return Response::json(200, {{"tempToken", token}, {"username", account->username}, {"email", account->email}});
}

Response confirm(Service& service, const Request& request) {
    nlohmann::json body = object_body(request);
    std::string code = text_field(body, "code");
    auto temp_token = optional_text_field(body, "token");
    auto mode = optional_text_field(body, "mode");
    if (!temp_token || temp_token->empty())
        throw ApiError(400, "Сначала войдите или зарегистрируйтесь");

    Database& db = service.db;
    std::string hash = token_hash(*temp_token);
    auto pending = find_pending(db, hash);
    if (!pending) throw ApiError(400, "Код недействителен. Войдите или зарегистрируйтесь снова");
    if (pending->expires_at <= now_seconds()) {
        forget_pending(db, hash);
        return Response::error(400, "Срок действия кода истёк. Войдите или зарегистрируйтесь снова");
    }
    if (mode && *mode != pending->mode) throw ApiError(400, "Код выдан для другого действия");

    if (!secrets_equal(code_hash(*temp_token, code), pending->code_hash)) {
        // A wrong code is counted even though the request fails, so the change is kept.
        if (pending->tries_left <= 1) {
            forget_pending(db, hash);
            return Response::error(400, "Слишком много неверных попыток. Войдите или зарегистрируйтесь снова");
        }
        db.prepare("UPDATE pending_sign_ins SET tries_left = tries_left - 1 WHERE token_hash = ?")
            .bind(1, hash)
            .run();
        return Response::error(400, "Неверный код");
    }

    forget_pending(db, hash);
    Account account;
    if (pending->mode == "register") {
        refuse_taken(db, pending->username, pending->email);
        account = create_account(db, pending->username, pending->email, pending->password_hash.value_or(""));
    } else {
        auto found = pending->account_id ? find_account_by_id(db, *pending->account_id) : std::nullopt;
        if (!found) throw ApiError(400, "Аккаунт не найден");
        account = *found;
    }
    std::string token = open_session(db, account.id);
    nlohmann::json user{{"id", account.public_id},     {"username", account.username},
                        {"email", account.email},      {"token", token},
                        {"displayName", account.display_name}, {"color", account.color},
                        {"avatarUrl", account.avatar_url}};
    return Response::json(200, {{"user", user}, {"userId", account.public_id}});
}

}  // namespace

void add_auth_endpoints(Router& router, Service& service) {
    router.add("POST", "/auth/register", [&service](const Request& r) { return register_account(service, r); });
    router.add("POST", "/auth/login", [&service](const Request& r) { return login(service, r); });
    router.add("POST", "/auth/confirm", [&service](const Request& r) { return confirm(service, r); });
}

}  // namespace orv::backend
