/*
 * Converts the list of runs to indented JSON and back, keeping its order. Reading is all or
 * nothing for the runs: one missing field, wrong type, unknown state or repeated game rejects the
 * whole text, so a caller never gets part of a queue. The record and the list of kept games are
 * treated more leniently, since a bad value there is replaced or passed over.
 */
#include "install/queue_file.hpp"

#include <limits>

namespace orv::install {
namespace {

using nlohmann::json;

// Raised whenever the layout changes; a file of any other format is not read.
constexpr int kQueueFormat = 1;

// The inverse of queue_state_name(); a new state needs its name in both, or a queue holding it
// cannot be read back.
std::optional<QueueState> state_from_name(const std::string& name) {
    if (name == "active") return QueueState::Active;
    if (name == "queued") return QueueState::Queued;
    if (name == "paused") return QueueState::Paused;
    return std::nullopt;
}

}  // namespace

const char* queue_state_name(QueueState state) {
    switch (state) {
        case QueueState::Active: return "active";
        case QueueState::Queued: return "queued";
        case QueueState::Paused: return "paused";
    }
    return "";
}

std::string queue_to_text(const std::vector<QueueEntry>& entries, const std::vector<std::uint32_t>& kept) {
    json runs = json::array();
    for (const auto& e : entries) {
        runs.push_back({{"gameId", e.job.gameId},
                        {"downloadUrl", e.job.downloadUrl},
                        {"installPath", e.job.installPath},
                        {"createShortcut", e.job.createShortcut},
                        {"gameTitle", e.job.gameTitle},
                        {"record", e.record},
                        {"state", queue_state_name(e.state)}});
    }
    json doc{{"format", kQueueFormat}, {"runs", std::move(runs)}};
    // Written only when there is something to list; the reader takes a missing "kept" as an empty
    // list.
    if (!kept.empty()) doc["kept"] = kept;
    // The strings must be valid UTF-8, because dump() throws on other bytes by default.
    return doc.dump(2);
}

std::optional<std::vector<QueueEntry>> queue_from_text(const std::string& text, std::vector<std::uint32_t>* kept) {
    // With exceptions off, malformed text gives a discarded value, which is not an object and so
    // fails the next check.
    const json doc = json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (!doc.is_object()) return std::nullopt;
    const auto format = doc.find("format");
    if (format == doc.end() || *format != kQueueFormat) return std::nullopt;
    const auto runs = doc.find("runs");
    if (runs == doc.end() || !runs->is_array()) return std::nullopt;
    std::vector<QueueEntry> entries;
    for (const auto& r : *runs) {
        if (!r.is_object()) return std::nullopt;
        const auto id = r.find("gameId");
        const auto url = r.find("downloadUrl");
        const auto path = r.find("installPath");
        const auto shortcut = r.find("createShortcut");
        const auto title = r.find("gameTitle");
        const auto state = r.find("state");
        // The order matters: negative numbers, fractions and strings fail the type test before the
        // range is compared. Without the range test, 4294967296 would be narrowed to game 0 when
        // it is read as 32 bits below.
        if (id == r.end() || !id->is_number_unsigned() || *id > std::numeric_limits<std::uint32_t>::max())
            return std::nullopt;
        // Every type is checked here so that the get() calls below cannot throw on a mismatch.
        if (url == r.end() || !url->is_string() || path == r.end() || !path->is_string() || title == r.end() ||
            !title->is_string() || shortcut == r.end() || !shortcut->is_boolean() || state == r.end() ||
            !state->is_string())
            return std::nullopt;
        const auto parsed_state = state_from_name(state->get<std::string>());
        if (!parsed_state) return std::nullopt;
        QueueEntry e;
        e.job.gameId = id->get<std::uint32_t>();
        e.job.downloadUrl = url->get<std::string>();
        e.job.installPath = path->get<std::string>();
        e.job.createShortcut = shortcut->get<bool>();
        e.job.gameTitle = title->get<std::string>();
        // A missing record becomes null, and so does one of any type but object; the run itself is
        // still accepted.
        e.record = r.value("record", json());
        if (!e.record.is_object()) e.record = nullptr;
        e.state = *parsed_state;
        // A game may stand in the queue only once. A second run with gameId 7 rejects the whole
        // text instead of choosing between the two.
        for (const auto& other : entries)
            if (other.job.gameId == e.job.gameId) return std::nullopt;
        entries.push_back(std::move(e));
    }
    // Only a hint for the start-up clean-up: ids that are not game ids are passed over.
    if (kept) {
        // Reached only after every run was accepted, so on a rejected text the caller's list keeps
        // its former content. Here it is emptied first, then filled: [7, -1, "x", 4294967296]
        // leaves just 7.
        kept->clear();
        const auto listed = doc.find("kept");
        if (listed != doc.end() && listed->is_array())
            for (const auto& id : *listed)
                if (id.is_number_unsigned() && id <= std::numeric_limits<std::uint32_t>::max())
                    kept->push_back(id.get<std::uint32_t>());
    }
    return entries;
}

}  // namespace orv::install
