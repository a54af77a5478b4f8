/*
 * Holds the earned achievements in one vector, in the order they were recorded, and mirrors it to
 * a JSON file when a file is set. The constructor reads the file back through load_kept_json.
 * After that record() appends and mark_sent() flips flags, and each real change hands the whole
 * list to the FileSaver, whose own thread does the writing. One mutex guards the vector for
 * readers and writers alike, and save_locked() counts on its caller holding it.
 */
#include "progress/achievement_ledger.hpp"

#include <algorithm>

#include "progress/iso_time.hpp"
#include "progress/kept_json_file.hpp"

namespace orv::progress {
namespace {

using nlohmann::json;

constexpr int kFileVersion = 1;
// Texts a game sends are cut to these many bytes (at a character's start).
constexpr std::size_t kTitleBytes = 200;
constexpr std::size_t kDescriptionBytes = 1000;
constexpr std::size_t kIconBytes = 2048;
constexpr std::size_t kIdBytes = 200;

// Steps back over UTF-8 continuation bytes (10xxxxxx) so that no character is split. With a limit
// of 2, "aé" (61 C3 A9) has the continuation byte A9 at index 2, so the cut moves to index 1 and
// leaves "a".
std::string cut(std::string text, std::size_t bytes) {
    if (text.size() <= bytes) return text;
    std::size_t at = bytes;
    while (at > 0 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
    text.resize(at);
    return text;
}

std::string text_member(const json& object, const char* key, std::size_t bytes) {
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? cut(it->get<std::string>(), bytes) : std::string();
}

json entry_json(const EarnedAchievement& a) {
    json j{{"player", a.player},   {"gameId", a.gameId ? json(*a.gameId) : json()},
           {"id", a.id},           {"title", a.title},
           {"description", a.description}, {"earnedAt", iso_utc(a.earnedAt)},
           {"sent", a.sent}};
    if (!a.icon.empty()) j["icon"] = a.icon;
    return j;
}

// Player, id and a readable earnedAt are required. A missing gameId reads as null, meaning no
// known game, while a negative, fractional or over-32-bit one rejects the entry. Missing or
// non-text title, description and icon just become empty.
std::optional<EarnedAchievement> read_entry(const json& j) {
    if (!j.is_object()) return std::nullopt;
    EarnedAchievement a;
    const json gameId = j.value("gameId", json());
    if (!j.value("player", json()).is_string() || !j.value("id", json()).is_string() ||
        !(gameId.is_null() || (gameId.is_number_unsigned() && gameId.get<std::uint64_t>() <= 0xFFFFFFFFu)))
        return std::nullopt;
    const json earnedAt = j.value("earnedAt", json());
    const auto moment = earnedAt.is_string() ? parse_iso_utc(earnedAt.get_ref<const std::string&>()) : std::nullopt;
    if (!moment) return std::nullopt;
    a.player = j["player"].get<std::string>();
    if (!gameId.is_null()) a.gameId = gameId.get<std::uint32_t>();
    a.id = j["id"].get<std::string>();
    a.title = text_member(j, "title", kTitleBytes);
    a.description = text_member(j, "description", kDescriptionBytes);
    a.icon = text_member(j, "icon", kIconBytes);
    a.earnedAt = *moment;
    a.sent = j.value("sent", false) == true;
    return a;
}

// One bad entry rejects the whole list rather than being skipped, because the next save rewrites
// the file from memory and would silently drop it. Rejected here, the file is moved aside intact
// by load_kept_json.
std::optional<std::vector<EarnedAchievement>> read_file_json(const json& value) {
    if (!value.is_object() || value.value("version", json()) != kFileVersion) return std::nullopt;
    const json list = value.value("earned", json());
    if (!list.is_array()) return std::nullopt;
    std::vector<EarnedAchievement> earned;
    for (const auto& j : list) {
        auto a = read_entry(j);
        if (!a) return std::nullopt;
        earned.push_back(std::move(*a));
    }
    return earned;
}

json listed(const EarnedAchievement& a) {
    return {{"id", a.id}, {"title", a.title}, {"description", a.description}, {"earnedAt", iso_utc(a.earnedAt)}};
}

}  // namespace

AchievementLedger::AchievementLedger(FileSaver& saver, LedgerOptions options)
    : saver_(saver), options_(std::move(options)) {
    if (!options_.wallClock) options_.wallClock = wall_clock_now;
    if (!options_.file) return;
    const auto loaded = load_kept_json(*options_.file, [](const json& v) { return read_file_json(v).has_value(); });
    // The dereference holds because the same check already accepted this value. A null value means
    // no usable file, and the ledger starts empty.
    if (!loaded.value.is_null()) earned_ = *read_file_json(loaded.value);
    std::lock_guard lock(mutex_);
    // Puts a fresh, empty ledger where the damaged file was, without waiting for the first
    // record().
    if (loaded.keptAside) save_locked();
}

void AchievementLedger::save_locked() {
    if (!options_.file) return;
    json list = json::array();
    for (const auto& a : earned_) list.push_back(entry_json(a));
    // Called under the lock, so snapshots reach the saver in the order of the changes and an older
    // list can't replace a newer one. The replace handler turns invalid UTF-8 into U+FFFD, where
    // the default would make dump() throw.
    saver_.save(*options_.file, json{{"version", kFileVersion}, {"earned", std::move(list)}}.dump(
                                    2, ' ', false, json::error_handler_t::replace));
}

// Throws when `id` is missing or not a text, before anything is changed. The id is cut before it
// is compared, so ids that agree in their first 200 bytes count as the same achievement.
bool AchievementLedger::record(const std::string& player, std::optional<std::uint32_t> gameId, const json& report) {
    EarnedAchievement a;
    a.player = player;
    a.gameId = gameId;
    a.id = cut(report.at("id").get<std::string>(), kIdBytes);
    a.title = text_member(report, "title", kTitleBytes);
    // The games send the description as "desc"; "description" is taken as well.
    a.description = text_member(report, report.contains("desc") ? "desc" : "description", kDescriptionBytes);
    a.icon = text_member(report, "icon", kIconBytes);
    a.earnedAt = options_.wallClock();

    std::lock_guard lock(mutex_);
    std::size_t ofGame = 0;
    // Looks for a duplicate and counts the game's entries in one pass. Two empty game ids compare
    // equal, so reports without a known game share one bucket per player, with its own limit.
    for (const auto& e : earned_) {
        if (e.player != player || e.gameId != gameId) continue;
        if (e.id == a.id) return false;
        ++ofGame;
    }
    // With a limit of 1000, the entry that finds 999 others is kept and the next is refused. A
    // refusal returns false just like a duplicate.
    if (ofGame >= options_.perGameLimit || earned_.size() >= options_.totalLimit) return false;
    earned_.push_back(std::move(a));
    save_locked();
    return true;
}

json AchievementLedger::list(const std::string& player, std::uint32_t gameId) const {
    std::lock_guard lock(mutex_);
    json list = json::array();
    // Newest first comes from walking the vector backwards, not from sorting by earnedAt, so a
    // clock set back doesn't change the order. Entries without a game id never equal a number and
    // stay out.
    for (auto it = earned_.rbegin(); it != earned_.rend(); ++it)
        if (it->player == player && it->gameId == gameId) list.push_back(listed(*it));
    return list;
}

std::size_t AchievementLedger::count(const std::string& player) const {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(
        std::count_if(earned_.begin(), earned_.end(), [&](const EarnedAchievement& a) { return a.player == player; }));
}

json AchievementLedger::unsent(const std::string& player) const {
    std::lock_guard lock(mutex_);
    json list = json::array();
    for (const auto& a : earned_) {
        if (a.player != player || a.sent || !a.gameId) continue;
        json j = listed(a);
        j["gameId"] = *a.gameId;
        list.push_back(std::move(j));
    }
    return list;
}

void AchievementLedger::mark_sent(const std::string& player,
                                  const std::vector<std::pair<std::uint32_t, std::string>>& which) {
    std::lock_guard lock(mutex_);
    // Repeated calls with the same pairs find nothing left to mark and cause no write.
    bool changed = false;
    for (auto& a : earned_) {
        if (a.player != player || a.sent || !a.gameId) continue;
        for (const auto& [gameId, id] : which)
            if (*a.gameId == gameId && a.id == id) a.sent = changed = true;
    }
    if (changed) save_locked();
}

}  // namespace orv::progress
