/*
 * Reads and writes rows of the users table. The lookups share one column list and one row reader,
 * and give nullopt when no row matches. create_account() draws an unused public id, inserts the
 * row and reads it back through the same path. last_seen links the last two functions: mark_seen()
 * refreshes it and public_profile() turns its age into the online flag.
 */
#include "accounts.hpp"

#include <array>
#include <sodium.h>

#include "clock.hpp"
#include "credentials.hpp"

namespace orv::backend {
namespace {

// The column order fixes the numbers used in read_one(), so change both together. The trailing
// space lets a WHERE clause follow directly.
constexpr const char* kColumns =
    "SELECT id, public_id, username, email, password_hash, display_name, color, avatar_url, "
    "last_seen FROM users ";

std::optional<Account> read_one(Statement& s) {
    if (!s.step()) return std::nullopt;
    Account a;
    a.id = s.integer(0);
    a.public_id = s.text(1);
    a.username = s.text(2);
    a.email = s.text(3);
    a.password_hash = s.text(4);
    a.display_name = s.text(5);
    a.color = s.text(6);
    a.avatar_url = s.text(7);
    a.last_seen = s.integer(8);
    return a;
}

// `where` becomes part of the SQL, so pass only fixed text with one "?" in it; the value itself is
// bound.
std::optional<Account> find_where(Database& db, const std::string& where, const std::string& value) {
    Statement s = db.prepare(std::string(kColumns) + where);
    s.bind(1, value);
    return read_one(s);
}

const std::array<const char*, 7> kAvatarColors = {"#7c3aed", "#2563eb", "#059669", "#d97706",
                                                   "#db2777", "#0891b2", "#9333ea"};

}  // namespace

std::optional<Account> find_account_by_id(Database& db, std::int64_t id) {
    Statement s = db.prepare(std::string(kColumns) + "WHERE id = ?");
    s.bind(1, id);
    return read_one(s);
}

std::optional<Account> find_account_by_public_id(Database& db, const std::string& public_id) {
    return find_where(db, "WHERE public_id = ?", public_id);
}

std::optional<Account> find_account_by_username(Database& db, const std::string& username) {
    return find_where(db, "WHERE username = ?", username);
}

std::optional<Account> find_account_by_email(Database& db, const std::string& email) {
    return find_where(db, "WHERE lower(email) = lower(CAST(? AS TEXT))", email);
}

std::optional<Account> find_account_by_login(Database& db, const std::string& login) {
    // The user name is tried first. A name that passes valid_username() has no "@", so it cannot
    // also be an address that passes valid_email().
    if (auto a = find_account_by_username(db, login)) return a;
    return find_account_by_email(db, login);
}

Account create_account(Database& db, const std::string& username, const std::string& email,
                       const std::string& password_hash) {
    std::string public_id;
    do {
        public_id = new_public_id();
    } while (find_account_by_public_id(db, public_id));
    const char* color = kAvatarColors[randombytes_uniform(kAvatarColors.size())];
    std::int64_t now = now_seconds();
    Statement insert = db.prepare(
        "INSERT INTO users(public_id, username, email, password_hash, display_name, color, "
        "created_at, last_seen) VALUES(?, ?, ?, ?, ?, ?, ?, ?) RETURNING id");
    // The display name starts as the user name, and last_seen starts at the creation time, so a
    // new account shows as online at once.
    insert.bind(1, public_id)
        .bind(2, username)
        .bind(3, email)
        .bind(4, password_hash)
        .bind(5, username)
        .bind(6, std::string(color))
        .bind(7, now)
        .bind(8, now);
    if (!insert.step()) throw DatabaseError("new account has no id", false);
    std::int64_t id = insert.integer(0);
    // Read back rather than built from the arguments, so that columns the insert leaves out, such
    // as avatar_url, hold what the table gave them.
    return *find_account_by_id(db, id);
}

void mark_seen(Database& db, std::int64_t account_id) {
    std::int64_t now = now_seconds();
    // The age test sits in the UPDATE itself. With last_seen at 1000, a call at 1030 changes no
    // row and a call at 1031 stores 1031.
    db.prepare("UPDATE users SET last_seen = ? WHERE id = ? AND last_seen < ?")
        .bind(1, now)
        .bind(2, account_id)
        .bind(3, now - kSeenStepSeconds)
        .run();
}

nlohmann::json public_profile(const Account& account, std::int64_t now) {
    // "id" is the public id; the row id, e-mail and password hash stay out. The window includes
    // its end: 300 seconds after last_seen is online, 301 is not.
    return {{"id", account.public_id},
            {"username", account.username},
            {"displayName", account.display_name},
            {"color", account.color},
            {"avatarUrl", account.avatar_url},
            {"online", now - account.last_seen <= kOnlineWindowSeconds}};
}

}  // namespace orv::backend
