#pragma once
// News articles: newest first, each {id, title, text, image, tag, date}.
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "database.hpp"

namespace orv::backend {

struct NewsArticle {
    std::string title;
    std::string text;
    std::string image;  // URL or empty
    std::string tag;    // empty: the launcher shows its default rubric
    std::string date;   // ISO date text
};

nlohmann::json list_news(Database& db);
std::int64_t add_news(Database& db, const NewsArticle& article);
// False when no article has that id.
bool delete_news(Database& db, std::int64_t id);

}  // namespace orv::backend
