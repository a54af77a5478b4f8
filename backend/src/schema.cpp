/*
 * Creates the tables on a new database and brings an older one forward step by step. The number of
 * steps already applied is kept in the database itself, so each start reads it and runs just the
 * steps after it. Most tables hang on users: rows of sessions, notifications, friend requests and
 * friendships are declared to go when their account is deleted.
 */
#include "schema.hpp"

#include <array>
#include <string>

namespace orv::backend {
namespace {

// Each element moves the layout one version up; append, never edit a released step.
const std::array<const char*, 1> kSteps = {
    R"sql(
CREATE TABLE settings (
    key   TEXT PRIMARY KEY,
    value TEXT NOT NULL
);
CREATE TABLE users (
    id            INTEGER PRIMARY KEY,
    public_id     TEXT NOT NULL UNIQUE,
    username      TEXT NOT NULL UNIQUE,
    email         TEXT NOT NULL UNIQUE COLLATE NOCASE,
    password_hash TEXT NOT NULL,
    display_name  TEXT NOT NULL,
    color         TEXT NOT NULL,
    avatar_url    TEXT NOT NULL DEFAULT '',
    created_at    INTEGER NOT NULL,
    last_seen     INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE pending_sign_ins (
    token_hash    TEXT PRIMARY KEY,
    mode          TEXT NOT NULL CHECK (mode IN ('login', 'register')),
    user_id       INTEGER REFERENCES users(id) ON DELETE CASCADE,
    username      TEXT NOT NULL,
    email         TEXT NOT NULL,
    password_hash TEXT,
    code_hash     TEXT NOT NULL,
    expires_at    INTEGER NOT NULL,
    tries_left    INTEGER NOT NULL
);
CREATE TABLE sessions (
    token_hash TEXT PRIMARY KEY,
    user_id    INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    created_at INTEGER NOT NULL
);
CREATE TABLE notifications (
    id         INTEGER PRIMARY KEY AUTOINCREMENT,
    user_id    INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    type       TEXT NOT NULL,
    from_name  TEXT NOT NULL DEFAULT '',
    text       TEXT NOT NULL,
    read       INTEGER NOT NULL DEFAULT 0,
    created_at INTEGER NOT NULL
);
CREATE INDEX notifications_by_user ON notifications(user_id, id);
CREATE TABLE friend_requests (
    from_user  INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    to_user    INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    created_at INTEGER NOT NULL,
    PRIMARY KEY (from_user, to_user)
);
-- One row per direction, so each side's list is a plain lookup.
CREATE TABLE friendships (
    user_id    INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    friend_id  INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    created_at INTEGER NOT NULL,
    PRIMARY KEY (user_id, friend_id)
);
CREATE TABLE news (
    id         INTEGER PRIMARY KEY AUTOINCREMENT,
    title      TEXT NOT NULL,
    text       TEXT NOT NULL,
    image      TEXT NOT NULL DEFAULT '',
    tag        TEXT NOT NULL DEFAULT '',
    date       TEXT NOT NULL,
    created_at INTEGER NOT NULL
);
)sql",
};

// SQLite reports 0 when the version was never set, so 0 stands for a database on which no step has
// run.
int user_version(Database& db) {
    Statement s = db.prepare("PRAGMA user_version");
    return s.step() ? static_cast<int>(s.integer(0)) : 0;
}

}  // namespace

bool migrate_schema(Database& db) {
    int version = user_version(db);
    bool was_empty = version == 0;
    // The version doubles as the index of the next step: at 0, kSteps[0] runs and the version
    // becomes 1; at 1, with a single step in the table, nothing runs.
    for (int step = version; step < static_cast<int>(kSteps.size()); ++step) {
        // Tables and version number commit together, as SQLite keeps user_version under the
        // transaction; an interruption leaves the old layout with the old number. Each step has
        // its own transaction, so finished steps survive the failure of a later one.
        Transaction tx(db);
        db.exec(kSteps[static_cast<std::size_t>(step)]);
        db.exec("PRAGMA user_version = " + std::to_string(step + 1));
        tx.commit();
    }
    return was_empty;
}

}  // namespace orv::backend
