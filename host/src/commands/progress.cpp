// The player's progress as the host keeps it: get_playtime, get_achievements,
// get_player_summary, and for sending it to the account service get_unsent_progress
// and mark_progress_sent. They answer from memory (the files are read at start) and
// never from the network; each is for the signed-in player, or for the "no account"
// bucket while nobody is signed in, whose progress is never offered for sending.
#include <string>
#include <utility>
#include <vector>

#include "commands/commands.hpp"
#include "messages.hpp"
#include "progress/progress.hpp"

namespace orv {
namespace {

using nlohmann::json;

bool is_game_id(const json& value) {
    if (value.is_number_unsigned()) return value.get<std::uint64_t>() <= 0xFFFFFFFFu;
    return value.is_number_integer() && value.get<std::int64_t>() >= 0 && value.get<std::int64_t>() <= 0xFFFFFFFF;
}

CommandResult get_playtime(const json& args, CommandContext& ctx) {
    if (!ctx.progress) return CommandResult::failure(messages::kProgressUnavailable);
    return CommandResult::success(ctx.progress->playtime.playtime(progress::current_player(ctx.auth), game_id_arg(args)));
}

CommandResult get_achievements(const json& args, CommandContext& ctx) {
    if (!ctx.progress) return CommandResult::failure(messages::kProgressUnavailable);
    const auto player = progress::current_player(ctx.auth);
    // Achievements are kept only for signed-in players (the game API refuses the rest).
    if (!player) return CommandResult::success(json::array());
    return CommandResult::success(ctx.progress->achievements.list(*player, game_id_arg(args)));
}

CommandResult get_player_summary(const json&, CommandContext& ctx) {
    if (!ctx.progress) return CommandResult::failure(messages::kProgressUnavailable);
    const auto player = progress::current_player(ctx.auth);
    return CommandResult::success({{"totalSeconds", ctx.progress->playtime.total_seconds(player)},
                                   {"gamesPlayed", ctx.progress->playtime.games_played(player)},
                                   {"achievements", player ? ctx.progress->achievements.count(*player) : 0}});
}

CommandResult get_unsent_progress(const json&, CommandContext& ctx) {
    if (!ctx.progress) return CommandResult::failure(messages::kProgressUnavailable);
    const auto player = progress::current_player(ctx.auth);
    if (!player) return CommandResult::success({{"sessions", json::array()}, {"achievements", json::array()}});
    return CommandResult::success({{"sessions", ctx.progress->playtime.unsent(*player)},
                                   {"achievements", ctx.progress->achievements.unsent(*player)}});
}

// {sessionIds: [text], achievements: [{gameId, id}]}; both lists may be left out.
CommandResult mark_progress_sent(const json& args, CommandContext& ctx) {
    if (!ctx.progress) return CommandResult::failure(messages::kProgressUnavailable);
    if (!args.is_object()) return CommandResult::failure(messages::kBadProgressList);
    std::vector<std::string> sessionIds;
    std::vector<std::pair<std::uint32_t, std::string>> achievements;
    const json sessions = args.value("sessionIds", json::array());
    const json earned = args.value("achievements", json::array());
    if (!sessions.is_array() || !earned.is_array()) return CommandResult::failure(messages::kBadProgressList);
    for (const auto& id : sessions) {
        if (!id.is_string()) return CommandResult::failure(messages::kBadProgressList);
        sessionIds.push_back(id.get<std::string>());
    }
    for (const auto& a : earned) {
        if (!a.is_object() || !a.value("id", json()).is_string() || !is_game_id(a.value("gameId", json())))
            return CommandResult::failure(messages::kBadProgressList);
        achievements.emplace_back(a["gameId"].get<std::uint32_t>(), a["id"].get<std::string>());
    }
    const auto player = progress::current_player(ctx.auth);
    if (!player) return CommandResult::success();  // nothing of no account is ever sent
    ctx.progress->playtime.mark_sent(*player, sessionIds);
    ctx.progress->achievements.mark_sent(*player, achievements);
    return CommandResult::success();
}

}  // namespace

void register_progress_commands(CommandTable& table) {
    // From memory, with the writes on the progress store's own thread: nothing waits
    // for the disk, and nothing of this holds up the ordered lane.
    table.add({"get_playtime", Lane::Concurrent, {{"gameId", ArgType::GameId}}, get_playtime});
    table.add({"get_achievements", Lane::Concurrent, {{"gameId", ArgType::GameId}}, get_achievements});
    table.add({"get_player_summary", Lane::Concurrent, {}, get_player_summary});
    table.add({"get_unsent_progress", Lane::Concurrent, {}, get_unsent_progress});
    table.add({"mark_progress_sent", Lane::Concurrent, {}, mark_progress_sent});
}

}  // namespace orv
