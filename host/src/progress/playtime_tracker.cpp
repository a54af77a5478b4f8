#include "progress/playtime_tracker.hpp"

#include <algorithm>

#include "platform/path_text.hpp"
#include "progress/iso_time.hpp"
#include "progress/kept_json_file.hpp"

namespace orv::progress {
namespace {

using nlohmann::json;

constexpr std::size_t kSessionsShown = 20;

json changed_event(std::uint32_t gameId, bool running) { return {{"game_id", gameId}, {"running", running}}; }

}  // namespace

PlaytimeTracker::PlaytimeTracker(EventSink& events, FileSaver& saver, TrackerOptions options)
    : events_(events), saver_(saver), options_(std::move(options)) {
    if (!options_.wallClock) options_.wallClock = wall_clock_now;
    if (!options_.steadyClock) options_.steadyClock = [] { return std::chrono::steady_clock::now(); };
    bool changed = false;
    if (options_.file) {
        const auto loaded =
            load_kept_json(*options_.file, [](const json& value) { return PlaytimeBook::from_json(value).has_value(); });
        if (!loaded.value.is_null()) book_ = *PlaytimeBook::from_json(loaded.value);
        changed = loaded.keptAside.has_value();
    }
    watcher_ = platform::make_process_watcher([this](std::uint64_t key) { ended(key); });

    std::lock_guard lock(mutex_);
    const std::int64_t wallNow = now();
    for (auto& session : book_.sessions) {
        if (!session.open) continue;
        const std::uint64_t key = nextKey_++;
        // Time while no launcher ran counts when the game still runs; a clock set
        // back meanwhile adds nothing.
        const Live live{session.id, options_.steadyClock(),
                        session.seconds + std::max<std::int64_t>(0, wallNow - session.end)};
        live_[key] = live;
        if (watcher_->watch(key, session.processes, platform::path_of_utf8(session.folder))) continue;
        // Gone: the session ends where the last launcher left it.
        live_.erase(key);
        session.open = false;
        session.processes.clear();
        session.folder.clear();
        changed = true;
    }
    if (changed) save_locked();
}

PlaytimeTracker::~PlaytimeTracker() { watcher_.reset(); }

std::int64_t PlaytimeTracker::now() const { return options_.wallClock(); }

std::int64_t PlaytimeTracker::seconds_of(const Live& live) const {
    const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(options_.steadyClock() - live.since);
    return live.secondsBefore + std::max<std::int64_t>(0, elapsed.count());
}

void PlaytimeTracker::refresh(PlaySession& session, const Live& live) const {
    session.seconds = seconds_of(live);
    session.end = session.start + session.seconds;
}

void PlaytimeTracker::save_locked() {
    if (options_.file) saver_.save(*options_.file, book_.to_json().dump(2));
}

void PlaytimeTracker::started(std::uint32_t gameId, const Player& player, const platform::ProcessIdentity& process,
                              const std::filesystem::path& folder) {
    bool running;
    {
        std::lock_guard lock(mutex_);
        if (closed_) return;
        PlaySession session;
        session.id = random_uuid();
        session.player = player;
        session.gameId = gameId;
        session.start = session.end = now();
        session.open = true;
        session.processes = {process};
        session.folder = platform::utf8_of(folder);
        const std::uint64_t key = nextKey_++;
        live_[key] = Live{session.id, options_.steadyClock(), 0};
        book_.sessions.push_back(session);
        running = watcher_->watch(key, session.processes, folder);
        if (!running) {
            // Over before it could be watched: a session of no length.
            live_.erase(key);
            PlaySession& kept = book_.sessions.back();
            kept.open = false;
            kept.processes.clear();
            kept.folder.clear();
            book_.fold_to(options_.sessionLimit);
        }
        save_locked();
    }
    events_.emit("playtime_changed", changed_event(gameId, running));
}

void PlaytimeTracker::ended(std::uint64_t key) {
    std::uint32_t gameId;
    {
        std::lock_guard lock(mutex_);
        if (closed_) return;
        const auto it = live_.find(key);
        if (it == live_.end()) return;
        const Live live = it->second;
        live_.erase(it);
        PlaySession* session = book_.find(live.sessionId);
        if (!session) return;
        refresh(*session, live);
        session->open = false;
        session->processes.clear();
        session->folder.clear();
        gameId = session->gameId;
        book_.fold_to(options_.sessionLimit);
        save_locked();
    }
    events_.emit("playtime_changed", changed_event(gameId, false));
}

void PlaytimeTracker::close_for_exit() {
    {
        std::lock_guard lock(mutex_);
        if (closed_) return;
        closed_ = true;
        for (const auto& [key, live] : live_) {
            PlaySession* session = book_.find(live.sessionId);
            if (!session) continue;
            refresh(*session, live);
            // The processes running now, so that the next start finds the game even
            // when the one started first has handed over.
            auto members = watcher_->members(key);
            if (!members.empty()) session->processes = std::move(members);
        }
        save_locked();
    }
    saver_.flush();
}

json PlaytimeTracker::playtime(const Player& player, std::uint32_t gameId) const {
    std::lock_guard lock(mutex_);
    std::int64_t total = 0;
    std::optional<std::int64_t> last;
    auto later = [&](std::int64_t moment) { last = last ? std::max(*last, moment) : moment; };
    for (const auto& t : book_.totals)
        if (t.player == player && t.gameId == gameId) total += t.seconds, later(t.lastPlayed);

    std::vector<const PlaySession*> ended;
    bool running = false;
    for (const auto& [key, live] : live_) {
        for (const auto& s : book_.sessions)
            if (s.id == live.sessionId && s.gameId == gameId) {
                running = true;
                if (s.player == player) total += seconds_of(live), later(s.start + seconds_of(live));
            }
    }
    for (const auto& s : book_.sessions) {
        if (s.player != player || s.gameId != gameId || s.open) continue;
        total += s.seconds;
        later(s.end);
        ended.push_back(&s);
    }
    // A session an earlier launcher left open and that is not watched counts as well.
    for (const auto& s : book_.sessions) {
        if (s.player != player || s.gameId != gameId || !s.open) continue;
        const bool watched = std::any_of(live_.begin(), live_.end(), [&](const auto& l) { return l.second.sessionId == s.id; });
        if (!watched) total += s.seconds, later(s.end);
    }
    std::stable_sort(ended.begin(), ended.end(),
                     [](const PlaySession* a, const PlaySession* b) { return a->start > b->start; });
    json sessions = json::array();
    for (std::size_t i = 0; i < ended.size() && i < kSessionsShown; ++i)
        sessions.push_back(
            {{"start", iso_utc(ended[i]->start)}, {"end", iso_utc(ended[i]->end)}, {"seconds", ended[i]->seconds}});
    return {{"totalSeconds", total},
            {"lastPlayed", last ? json(iso_utc(*last)) : json()},
            {"sessions", std::move(sessions)},
            {"running", running}};
}

std::int64_t PlaytimeTracker::total_seconds(const Player& player) const {
    std::lock_guard lock(mutex_);
    std::int64_t total = 0;
    for (const auto& t : book_.totals)
        if (t.player == player) total += t.seconds;
    for (const auto& s : book_.sessions) {
        if (s.player != player) continue;
        const auto live = std::find_if(live_.begin(), live_.end(), [&](const auto& l) { return l.second.sessionId == s.id; });
        total += live == live_.end() ? s.seconds : seconds_of(live->second);
    }
    return total;
}

std::size_t PlaytimeTracker::games_played(const Player& player) const {
    std::lock_guard lock(mutex_);
    std::vector<std::uint32_t> games;
    for (const auto& t : book_.totals)
        if (t.player == player) games.push_back(t.gameId);
    for (const auto& s : book_.sessions)
        if (s.player == player) games.push_back(s.gameId);
    std::sort(games.begin(), games.end());
    return static_cast<std::size_t>(std::unique(games.begin(), games.end()) - games.begin());
}

json PlaytimeTracker::unsent(const std::string& player) const {
    std::lock_guard lock(mutex_);
    json list = json::array();
    for (const auto& s : book_.sessions) {
        if (s.open || s.sent || s.player != player) continue;
        list.push_back({{"id", s.id},
                        {"gameId", s.gameId},
                        {"start", iso_utc(s.start)},
                        {"end", iso_utc(s.end)},
                        {"seconds", s.seconds}});
    }
    return list;
}

void PlaytimeTracker::mark_sent(const std::string& player, const std::vector<std::string>& ids) {
    std::lock_guard lock(mutex_);
    bool changed = false;
    for (const auto& id : ids) {
        PlaySession* s = book_.find(id);
        if (s && s->player == player && !s->open && !s->sent) s->sent = changed = true;
    }
    if (!changed) return;
    book_.fold_to(options_.sessionLimit);
    save_locked();
}

std::optional<std::uint32_t> PlaytimeTracker::latest_running_game() const {
    std::lock_guard lock(mutex_);
    // Keys grow with every start, so the last live one is the newest.
    for (auto it = live_.rbegin(); it != live_.rend(); ++it)
        for (const auto& s : book_.sessions)
            if (s.id == it->second.sessionId) return s.gameId;
    return std::nullopt;
}

}  // namespace orv::progress
