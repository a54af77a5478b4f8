/*
 * Keeps the notifications of all accounts in one table: a new row starts unread, listing turns
 * rows into JSON, and marking sets the flag that later listings report. Each function is a single
 * statement on the caller's connection and so joins whatever transaction is open there.
 */
#include "notifications.hpp"

#include "clock.hpp"

namespace orv::backend {

// The newest this many are listed; older ones stay stored.
constexpr int kListLimit = 100;

void add_notification(Database& db, std::int64_t account_id, const std::string& type,
                      const std::string& from, const std::string& text) {
    db.prepare("INSERT INTO notifications(user_id, type, from_name, text, created_at) VALUES(?,?,?,?,?)")
        .bind(1, account_id)
        .bind(2, type)
        .bind(3, from)
        .bind(4, text)
        .bind(5, now_seconds())
        .run();
}

nlohmann::json list_notifications(Database& db, std::int64_t account_id) {
    nlohmann::json list = nlohmann::json::array();
    // Ordering by id instead of created_at keeps notifications of the same second in a fixed
    // order, the last inserted first.
    Statement s = db.prepare(
        "SELECT id, type, from_name, text, read, created_at FROM notifications "
        "WHERE user_id = ? ORDER BY id DESC LIMIT ?");
    s.bind(1, account_id).bind(2, kListLimit);
    while (s.step()) {
        list.push_back({{"id", s.integer(0)},
                        {"type", s.text(1)},
                        {"from", s.text(2)},
                        {"text", s.text(3)},
                        {"read", s.integer(4) != 0},
                        {"createdAt", iso_time(s.integer(5))}});
    }
    return list;
}

// The account id in the condition keeps one player from marking another's notification; such an id
// gives false, like an unknown one. Marking twice still gives true, because the update counts
// matched rows, changed or not.
bool mark_notification_read(Database& db, std::int64_t account_id, std::int64_t notification_id) {
    return db.prepare("UPDATE notifications SET read = 1 WHERE id = ? AND user_id = ?")
               .bind(1, notification_id)
               .bind(2, account_id)
               .run() > 0;
}

}  // namespace orv::backend
