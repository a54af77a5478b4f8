/*
 * Turns the playtime record into JSON and back, and shrinks it by folding ended sessions into
 * per-game totals. Reading goes through small read_ helpers that check a value's type and range
 * and report failure as false, which from_json() turns into no book at all. Nothing here locks or
 * touches the disk, so the caller must keep other threads away while a book is used.
 */
#include "progress/playtime_book.hpp"

#include <algorithm>
#include <cstdio>
#include <random>

#include "progress/iso_time.hpp"

namespace orv::progress {
namespace {

using nlohmann::json;

constexpr int kFileVersion = 1;

json player_json(const Player& player) { return player ? json(*player) : json(); }

// Null means no account. Callers pass null for a missing key too, so a missing player reads the
// same way.
bool read_player(const json& value, Player& out) {
    if (value.is_null()) return out.reset(), true;
    if (!value.is_string()) return false;
    out = value.get<std::string>();
    return true;
}

bool read_moment(const json& value, std::int64_t& out) {
    if (!value.is_string()) return false;
    const auto moment = parse_iso_utc(value.get_ref<const std::string&>());
    if (!moment) return false;
    out = *moment;
    return true;
}

bool read_game_id(const json& value, std::uint32_t& out) {
    if (!value.is_number_unsigned() || value.get<std::uint64_t>() > 0xFFFFFFFFu) return false;
    out = value.get<std::uint32_t>();
    return true;
}

// An unsigned number too large for 64 signed bits turns negative in the conversion and is refused
// by the same test.
bool read_seconds(const json& value, std::int64_t& out) {
    if (!value.is_number_integer() || value.get<std::int64_t>() < 0) return false;
    out = value.get<std::int64_t>();
    return true;
}

json session_json(const PlaySession& s) {
    json j{{"id", s.id},           {"player", player_json(s.player)}, {"gameId", s.gameId},
           {"start", iso_utc(s.start)}, {"end", iso_utc(s.end)},      {"seconds", s.seconds},
           {"sent", s.sent}};
    // Processes and folder matter only for finding a game that is still running, so ended sessions
    // are written without them.
    if (s.open) {
        j["open"] = true;
        json processes = json::array();
        for (const auto& p : s.processes) processes.push_back({{"pid", p.pid}, {"started", p.started}});
        j["processes"] = std::move(processes);
        j["folder"] = s.folder;
    }
    return j;
}

std::optional<PlaySession> read_session(const json& j) {
    PlaySession s;
    if (!j.is_object() || !j.contains("id") || !j["id"].is_string()) return std::nullopt;
    s.id = j["id"].get<std::string>();
    if (!read_player(j.value("player", json()), s.player) || !read_game_id(j.value("gameId", json()), s.gameId) ||
        !read_moment(j.value("start", json()), s.start) || !read_seconds(j.value("seconds", json()), s.seconds))
        return std::nullopt;
    // The stored "end" is not read but worked out again, so a file whose end disagrees can't break
    // end = start + seconds. A start of 1000 with 90 seconds ends at 1090.
    s.end = s.start + s.seconds;
    s.sent = j.value("sent", false) == true;
    s.open = j.value("open", false) == true;
    if (s.open) {
        const json processes = j.value("processes", json::array());
        if (!processes.is_array()) return std::nullopt;
        for (const auto& p : processes) {
            if (!p.is_object() || !p.value("pid", json()).is_number_integer() ||
                !p.value("started", json()).is_number_unsigned())
                return std::nullopt;
            s.processes.push_back({p["pid"].get<std::int64_t>(), p["started"].get<std::uint64_t>()});
        }
        const json folder = j.value("folder", json(""));
        if (!folder.is_string()) return std::nullopt;
        s.folder = folder.get<std::string>();
    }
    return s;
}

}  // namespace

json PlaytimeBook::to_json() const {
    json sessionList = json::array();
    for (const auto& s : sessions) sessionList.push_back(session_json(s));
    json totalList = json::array();
    for (const auto& t : totals)
        totalList.push_back({{"player", player_json(t.player)},
                             {"gameId", t.gameId},
                             {"seconds", t.seconds},
                             {"lastPlayed", iso_utc(t.lastPlayed)}});
    return {{"version", kFileVersion}, {"sessions", std::move(sessionList)}, {"totals", std::move(totalList)}};
}

// A single unreadable session or total refuses the whole value, so a caller never gets a book with
// part of its time missing.
std::optional<PlaytimeBook> PlaytimeBook::from_json(const json& value) {
    if (!value.is_object() || value.value("version", json()) != kFileVersion) return std::nullopt;
    const json sessionList = value.value("sessions", json());
    const json totalList = value.value("totals", json());
    if (!sessionList.is_array() || !totalList.is_array()) return std::nullopt;
    PlaytimeBook book;
    for (const auto& j : sessionList) {
        auto s = read_session(j);
        if (!s) return std::nullopt;
        book.sessions.push_back(std::move(*s));
    }
    for (const auto& j : totalList) {
        GameTotal t;
        if (!j.is_object() || !read_player(j.value("player", json()), t.player) ||
            !read_game_id(j.value("gameId", json()), t.gameId) || !read_seconds(j.value("seconds", json()), t.seconds) ||
            !read_moment(j.value("lastPlayed", json()), t.lastPlayed))
            return std::nullopt;
        book.totals.push_back(std::move(t));
    }
    return book;
}

// Runs oldest first and stops as soon as the limit is met. Take an unsent A, a sent B, an open C
// and a D without account, with a limit of 2: the first pass folds B and D, leaving A and C. With
// a limit of 1 the second pass folds A as well. With 0, C still stays, so open sessions can keep
// the list above the limit.
void PlaytimeBook::fold_to(std::size_t limit) {
    auto fold_where = [&](auto&& pick) {
        for (auto it = sessions.begin(); it != sessions.end() && sessions.size() > limit;) {
            if (it->open || !pick(*it)) {
                ++it;
                continue;
            }
            auto total = std::find_if(totals.begin(), totals.end(), [&](const GameTotal& t) {
                return t.player == it->player && t.gameId == it->gameId;
            });
            if (total == totals.end()) total = totals.insert(totals.end(), GameTotal{it->player, it->gameId, 0, 0});
            total->seconds += it->seconds;
            // Sessions are in the order recorded, which need not be the order they ended, so the
            // later moment wins.
            total->lastPlayed = std::max(total->lastPlayed, it->end);
            // The total must be updated first, since erasing ends the session `it` points to.
            // erase() returns the one after it, so the loop doesn't step forward here.
            it = sessions.erase(it);
        }
    };
    // What the account service has, or may never have, goes first; unsent sessions only
    // when nothing else is left to fold.
    fold_where([](const PlaySession& s) { return s.sent || !s.player; });
    // A total has no id and no sent flag, so an unsent session folded here can no longer be told
    // apart or sent by itself.
    fold_where([](const PlaySession&) { return true; });
}

// The pointer leads into the sessions vector: adding or folding sessions can invalidate it, so use
// it before either.
PlaySession* PlaytimeBook::find(const std::string& id) {
    auto it = std::find_if(sessions.begin(), sessions.end(), [&](const PlaySession& s) { return s.id == id; });
    return it == sessions.end() ? nullptr : &*it;
}

std::string random_uuid() {
    // Each thread seeds an engine of its own on first use, so calls from several threads need no
    // lock.
    thread_local std::mt19937_64 engine{[] {
        std::random_device device;
        std::seed_seq seed{device(), device(), device(), device(), device(), device(), device(), device()};
        return std::mt19937_64(seed);
    }()};
    const std::uint64_t high = engine(), low = engine();
    unsigned char b[16];
    for (int i = 0; i < 8; ++i) {
        // Highest byte first: i = 0 shifts by 56, i = 7 by 0.
        b[i] = static_cast<unsigned char>(high >> (56 - 8 * i));
        b[8 + i] = static_cast<unsigned char>(low >> (56 - 8 * i));
    }
    // Only the upper bits are replaced: AB in byte 6 becomes 4B, and FF in byte 8 becomes BF.
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);  // version 4
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
    // 32 hex digits, 4 hyphens and the closing zero make 37.
    char text[37];
    std::snprintf(text, sizeof text, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0],
                  b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
    return text;
}

}  // namespace orv::progress
