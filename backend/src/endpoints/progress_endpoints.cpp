// What launchers report of a player's games: play sessions and achievements, each
// stored once however often it is sent, and the account's totals.
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "accounts.hpp"
#include "clock.hpp"
#include "endpoints/endpoints.hpp"
#include "player_progress.hpp"
#include "request_json.hpp"
#include "sessions.hpp"

namespace orv::backend {
namespace {

// A launcher that was offline for long sends in parts of at most this many records.
constexpr std::size_t kMaxBatch = 500;
constexpr std::size_t kMaxIdBytes = 128;
// Game texts are cut to these many characters rather than refused: a game may report
// any length, and a refusal would hold the record back on the player's machine forever.
constexpr std::size_t kMaxTitleCharacters = 200;
constexpr std::size_t kMaxDescriptionCharacters = 1000;
// One session longer than a month is no session.
constexpr std::int64_t kMaxSessionSeconds = 31LL * 24 * 60 * 60;

// The body's array `name` of records, at most kMaxBatch of them.
const nlohmann::json& batch_of(const nlohmann::json& body, const char* name) {
    auto it = body.find(name);
    if (it == body.end() || !it->is_array())
        throw ApiError(400, std::string("Поле «") + name + "» должно быть массивом");
    if (it->size() > kMaxBatch)
        throw ApiError(413, "Слишком много записей в одном запросе: не больше " + std::to_string(kMaxBatch));
    return *it;
}

// Reads the fields of record number `index` of a batch; each refusal names the record
// and the field.
class RecordReader {
public:
    RecordReader(const nlohmann::json& record, std::size_t index) : record_(record), where_("Запись " + std::to_string(index + 1)) {
        if (!record_.is_object()) throw ApiError(400, where_ + ": должна быть объектом");
    }

    // A non-empty text of at most kMaxIdBytes bytes.
    std::string id(const char* name) const {
        const nlohmann::json* v = field(name);
        if (!v || !v->is_string() || v->get_ref<const std::string&>().empty() ||
            v->get_ref<const std::string&>().size() > kMaxIdBytes)
            throw refused(name, "должно быть непустой строкой не длиннее " + std::to_string(kMaxIdBytes) + " байт");
        return v->get<std::string>();
    }

    // A game id: a whole number from 0, given as a number or as text of digits.
    std::int64_t game_id(const char* name) const {
        const nlohmann::json* v = field(name);
        if (v && v->is_number_integer() && v->get<std::int64_t>() >= 0) return v->get<std::int64_t>();
        if (v && v->is_string()) {
            const std::string& text = v->get_ref<const std::string&>();
            bool digits = !text.empty() && text.size() <= 18;
            for (char c : text) digits = digits && c >= '0' && c <= '9';
            if (digits) return std::stoll(text);
        }
        throw refused(name, "должно быть целым числом от 0");
    }

    // A UTC time in ISO 8601 ("2026-03-01T18:00:00Z").
    std::int64_t time(const char* name) const {
        const nlohmann::json* v = field(name);
        std::optional<std::int64_t> seconds;
        if (v && v->is_string()) seconds = parse_iso_time(v->get<std::string>());
        if (!seconds) throw refused(name, "должно быть временем UTC вида 2026-03-01T18:00:00Z");
        return *seconds;
    }

    std::int64_t whole_number(const char* name, std::int64_t max) const {
        const nlohmann::json* v = field(name);
        if (!v || !v->is_number_integer() || v->get<std::int64_t>() < 0 || v->get<std::int64_t>() > max)
            throw refused(name, "должно быть целым числом от 0 до " + std::to_string(max));
        return v->get<std::int64_t>();
    }

    // A text that may be absent or null (then empty), cut to `max_characters`.
    std::string text(const char* name, std::size_t max_characters) const {
        const nlohmann::json* v = field(name);
        if (!v || v->is_null()) return "";
        if (!v->is_string()) throw refused(name, "должно быть строкой");
        return first_characters(v->get<std::string>(), max_characters);
    }

    ApiError refused(const char* name, const std::string& why) const {
        return ApiError(400, where_ + ": поле «" + name + "» " + why);
    }

private:
    const nlohmann::json* field(const char* name) const {
        auto it = record_.find(name);
        return it == record_.end() ? nullptr : &*it;
    }

    // The first characters of a UTF-8 text (the JSON reader has checked its encoding).
    static std::string first_characters(const std::string& text, std::size_t max_characters) {
        std::size_t seen = 0;
        for (std::size_t i = 0; i < text.size(); ++i) {
            bool starts_character = (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
            if (starts_character && seen++ == max_characters) return text.substr(0, i);
        }
        return text;
    }

    const nlohmann::json& record_;
    std::string where_;
};

PlaySession read_session(const nlohmann::json& record, std::size_t index) {
    RecordReader r(record, index);
    PlaySession s;
    s.id = r.id("id");
    s.game_id = r.game_id("gameId");
    s.started_at = r.time("start");
    s.ended_at = r.time("end");
    if (s.ended_at < s.started_at) throw r.refused("end", "не может быть раньше «start»");
    s.seconds = r.whole_number("seconds", kMaxSessionSeconds);
    return s;
}

EarnedAchievement read_achievement(const nlohmann::json& record, std::size_t index) {
    RecordReader r(record, index);
    EarnedAchievement a;
    a.game_id = r.game_id("gameId");
    a.id = r.id("id");
    a.title = r.text("title", kMaxTitleCharacters);
    a.description = r.text("description", kMaxDescriptionCharacters);
    a.earned_at = r.time("earnedAt");
    return a;
}

// Reads the whole batch before storing any of it, so that a refused record leaves
// nothing of its batch behind; answers {accepted: records new to the account}.
template <typename Record, typename Read, typename Store, typename Count>
Response store_batch(Database& db, std::int64_t account_id, const nlohmann::json& records, Read read, Store store,
                     Count stored, std::int64_t max_stored) {
    std::vector<Record> parsed;
    parsed.reserve(records.size());
    for (std::size_t i = 0; i < records.size(); ++i) parsed.push_back(read(records[i], i));
    std::int64_t accepted = 0;
    for (const Record& record : parsed) accepted += store(db, account_id, record) ? 1 : 0;
    // The whole batch is undone when it takes the account past its bound.
    if (accepted > 0 && stored(db, account_id) > max_stored)
        throw ApiError(413, "В аккаунте слишком много записей: не больше " + std::to_string(max_stored));
    return Response::json(200, {{"accepted", accepted}});
}

}  // namespace

void add_progress_endpoints(Router& router, Service& service) {
    router.add("POST", "/playtime", RouteMode::write, [&service](const Request& request, Database& db) {
        Account me = require_account(db, request, service.settings.session_lifetime_seconds);
        const nlohmann::json body = object_body(request);
        return store_batch<PlaySession>(db, me.id, batch_of(body, "sessions"), read_session, record_session,
                                        stored_sessions, kMaxStoredSessions);
    });

    router.add("POST", "/achievements", RouteMode::write, [&service](const Request& request, Database& db) {
        Account me = require_account(db, request, service.settings.session_lifetime_seconds);
        const nlohmann::json body = object_body(request);
        return store_batch<EarnedAchievement>(db, me.id, batch_of(body, "achievements"), read_achievement,
                                              record_achievement, stored_achievements, kMaxStoredAchievements);
    });

    router.add("GET", "/player/summary", RouteMode::write, [&service](const Request& request, Database& db) {
        Account me = require_account(db, request, service.settings.session_lifetime_seconds);
        return Response::json(200, player_summary(db, me.id));
    });
}

}  // namespace orv::backend
