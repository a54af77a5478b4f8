/*
 * Stores news articles and reads them back as JSON, one SQL statement per call on the connection
 * the caller passes in. No transaction is opened here, so the caller decides what else belongs to
 * the same one.
 */
#include "news.hpp"

#include "clock.hpp"

namespace orv::backend {

nlohmann::json list_news(Database& db) {
    nlohmann::json articles = nlohmann::json::array();
    // Dates compare as text, which follows time only while they share one ISO form; the id settles
    // ties, later insert first.
    Statement s = db.prepare(
        "SELECT id, title, text, image, tag, date FROM news ORDER BY date DESC, id DESC");
    while (s.step()) {
        nlohmann::json a{{"id", s.integer(0)}, {"title", s.text(1)}, {"text", s.text(2)},
                         {"date", s.text(5)}};
        // Image and tag are stored as empty text when not given; the key is then left out of the
        // JSON.
        if (!s.text(3).empty()) a["image"] = s.text(3);
        if (!s.text(4).empty()) a["tag"] = s.text(4);
        articles.push_back(std::move(a));
    }
    return articles;
}

std::int64_t add_news(Database& db, const NewsArticle& article) {
    Statement insert =
        db.prepare("INSERT INTO news(title, text, image, tag, date, created_at) VALUES(?, ?, ?, ?, ?, ?) RETURNING id");
    insert.bind(1, article.title)
        .bind(2, article.text)
        .bind(3, article.image)
        .bind(4, article.tag)
        .bind(5, article.date.empty() ? iso_time(now_seconds()) : article.date)
        .bind(6, now_seconds());
    // RETURNING hands the id back as a row, so the insert runs in this step and has to yield one.
    if (!insert.step()) throw DatabaseError("new article has no id", false);
    return insert.integer(0);
}

bool delete_news(Database& db, std::int64_t id) {
    return db.prepare("DELETE FROM news WHERE id = ?").bind(1, id).run() > 0;
}

}  // namespace orv::backend
