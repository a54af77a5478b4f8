// Two-step sign-in: /auth/login and /auth/register answer a temporary token and mail a
// four-digit code; /auth/confirm trades token and code for the account and a bearer
// token. A code lives code_lifetime_seconds; five wrong codes burn the temporary token.
// Failed sign-ins, registrations and wrong codes are throttled (sign_in_throttle.hpp).
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>

#include "account_rules.hpp"
#include "accounts.hpp"
#include "clock.hpp"
#include "credentials.hpp"
#include "endpoints/endpoints.hpp"
#include "request_json.hpp"
#include "sessions.hpp"
#include "sign_in_throttle.hpp"
#include "transaction_runner.hpp"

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

// Stores the pending sign-in under a fresh temporary token and returns the token and
// the code to mail. Runs inside the caller's transaction.
std::pair<std::string, std::string> store_pending(Service& service, Database& db, const PendingSignIn& pending) {
    std::string token = new_token();
    std::string code = new_code();
    db.prepare("INSERT INTO pending_sign_ins(token_hash, mode, user_id, username, email, "
               "password_hash, code_hash, expires_at, tries_left) VALUES(?,?,?,?,?,?,?,?,?)")
        .bind(1, token_hash(token))
        .bind(2, pending.mode)
        .bind(3, pending.account_id)
        .bind(4, pending.username)
        .bind(5, pending.email)
        .bind(6, pending.password_hash)
        .bind(7, code_hash(token, code))
        .bind(8, now_seconds() + service.settings.code_lifetime_seconds)
        .bind(9, kCodeTries)
        .run();
    return {token, code};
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

// False when another request has just taken the same pending sign-in.
bool forget_pending(Database& db, const std::string& hash) {
    return db.prepare("DELETE FROM pending_sign_ins WHERE token_hash = ?").bind(1, hash).run() > 0;
}

// Mails the code once the pending sign-in is committed (never inside a transaction
// that may run again). When the mail cannot be handed over, the pending sign-in is
// dropped and the request fails with 502.
void mail_code(Service& service, Database& db, const std::string& temp_token, const CodeMail& mail) {
    try {
        service.mailer.send(mail);
    } catch (const std::exception& e) {
        std::cerr << "orv-backend: " << e.what() << std::endl;
        in_transaction(db, Access::write, [&] { forget_pending(db, token_hash(temp_token)); });
        throw ApiError(502, "Не удалось отправить письмо с кодом. Попробуйте позже");
    }
}

std::optional<ApiError> taken(Database& db, const std::string& username, const std::string& email) {
    if (find_account_by_username(db, username)) return ApiError(409, "Это имя пользователя уже занято");
    if (find_account_by_email(db, email)) return ApiError(409, "Эта почта уже зарегистрирована");
    return std::nullopt;
}

ApiError hashing_busy() { return ApiError(503, "Сервер перегружен. Повторите через 1 с", 1); }

class AuthEndpoints {
public:
    explicit AuthEndpoints(Service& service) : service_(service), throttle_(service.settings) {}

    // Every registration counts against the client address, taken names and e-mails
    // as well as new accounts: each costs a password hash and a mail, and each answer
    // tells whether a name exists. The attempt is counted before the hashing, so that
    // registrations sent in parallel cannot pass the limit.
    Response register_account(const Request& request, Database& db) {
        nlohmann::json body = object_body(request);
        std::string username = trim(text_field(body, "username"));
        std::string password = text_field(body, "password");
        std::string email = trim(text_field(body, "email"));
        if (!valid_username(username))
            throw ApiError(400, "Имя: от 1 до 10 символов, только латиница, цифры и _");
        if (!valid_password(password)) throw ApiError(400, "Пароль должен быть от 8 до 20 символов");
        if (!valid_email(email)) throw ApiError(400, "Некорректный адрес почты");

        ThrottleKey address = throttle_.address(request);
        in_transaction(db, Access::read, [&] { throttle_.refuse_when_over(db, {address}); });
        auto place = service_.hashing.try_take();
        if (!place) throw hashing_busy();
        auto refused = in_transaction(db, Access::write, [&] {
            throttle_.refuse_when_over(db, {address});
            throttle_.count(db, {address});
            return taken(db, username, email);
        });
        if (refused) throw *refused;

        PendingSignIn pending;
        pending.mode = "register";
        pending.username = username;
        pending.email = email;
        pending.password_hash = place->hash(password);

        auto [token, code] = in_transaction(db, Access::write, [&] {
            if (auto t = taken(db, username, email)) throw *t;
            return store_pending(service_, db, pending);
        });
        mail_code(service_, db, token, {email, username, code, pending.mode});
        return Response::json(200, {{"tempToken", token}, {"username", username}, {"email", email}});
    }

    // The password is checked on the hashing pool with no transaction open. An unknown
    // name or e-mail is checked against the dummy hash, so it costs the same. The
    // attempt counts as a failure from before the check (guesses sent in parallel
    // cannot pass the limit) and is taken back when the password is right.
    Response login(const Request& request, Database& db) {
        nlohmann::json body = object_body(request);
        std::string login = trim(text_field(body, "login"));
        std::string password = text_field(body, "password");

        ThrottleKey address = throttle_.address(request);
        std::optional<Account> account;
        ThrottleKey per_account = in_transaction(db, Access::read, [&] {
            account = find_account_by_login(db, login);
            ThrottleKey key = throttle_.account(account ? std::optional(account->id) : std::nullopt, login);
            throttle_.refuse_when_over(db, {key, address});
            return key;
        });
        auto place = service_.hashing.try_take();
        if (!place) throw hashing_busy();
        std::vector<std::int64_t> counted = in_transaction(db, Access::write, [&] {
            throttle_.refuse_when_over(db, {per_account, address});
            return throttle_.count(db, {per_account, address});
        });

        bool matches = place->verify(account ? account->password_hash : service_.dummy_hash, password);
        if (!account || !matches) throw ApiError(401, "Неверное имя, почта или пароль");

        PendingSignIn pending;
        pending.mode = "login";
        pending.account_id = account->id;
        pending.username = account->username;
        pending.email = account->email;
        auto [token, code] = in_transaction(db, Access::write, [&] {
            throttle_.take_back(db, counted);
            return store_pending(service_, db, pending);
        });
        mail_code(service_, db, token, {pending.email, pending.username, code, pending.mode});
        return Response::json(200, {{"tempToken", token}, {"username", account->username}, {"email", account->email}});
    }

    // Runs in the request's write transaction. Refusals are answered, not thrown, so
    // that the failure counted against the address and the spent try are kept.
    Response confirm(const Request& request, Database& db) {
        nlohmann::json body = object_body(request);
        std::string code = text_field(body, "code");
        auto temp_token = optional_text_field(body, "token");
        auto mode = optional_text_field(body, "mode");

        ThrottleKey address = throttle_.address(request);
        throttle_.refuse_when_over(db, {address});
        auto refuse = [&](const std::string& message) {
            throttle_.count(db, {address});
            return Response::error(400, message);
        };
        if (!temp_token || temp_token->empty()) return refuse("Сначала войдите или зарегистрируйтесь");

        std::string hash = token_hash(*temp_token);
        auto pending = find_pending(db, hash);
        const char* kUnknown = "Код недействителен. Войдите или зарегистрируйтесь снова";
        if (!pending) return refuse(kUnknown);
        if (pending->expires_at <= now_seconds()) {
            forget_pending(db, hash);
            return refuse("Срок действия кода истёк. Войдите или зарегистрируйтесь снова");
        }
        if (mode && *mode != pending->mode) return refuse("Код выдан для другого действия");

        if (!secrets_equal(code_hash(*temp_token, code), pending->code_hash)) {
            if (pending->tries_left <= 1) {
                forget_pending(db, hash);
                return refuse("Слишком много неверных попыток. Войдите или зарегистрируйтесь снова");
            }
            db.prepare("UPDATE pending_sign_ins SET tries_left = tries_left - 1 WHERE token_hash = ?").bind(1, hash).run();
            return refuse("Неверный код");
        }

        if (!forget_pending(db, hash)) return refuse(kUnknown);
        Account account;
        if (pending->mode == "register") {
            if (auto t = taken(db, pending->username, pending->email)) throw *t;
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

private:
    Service& service_;
    SignInThrottle throttle_;
};

}  // namespace

void add_auth_endpoints(Router& router, Service& service) {
    auto auth = std::make_shared<AuthEndpoints>(service);
    router.add("POST", "/auth/register", RouteMode::own,
               [auth](const Request& r, Database& db) { return auth->register_account(r, db); });
    router.add("POST", "/auth/login", RouteMode::own, [auth](const Request& r, Database& db) { return auth->login(r, db); });
    router.add("POST", "/auth/confirm", RouteMode::write,
               [auth](const Request& r, Database& db) { return auth->confirm(r, db); });
}

}  // namespace orv::backend
