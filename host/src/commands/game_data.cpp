// The page's install records in games.json (game_data/games_store.hpp):
// load_games_data, save_game_data and delete_game_data. The page owns the records'
// content; the host only stores it. The install runs keep a finished install's record
// through the same store and its lock.
#include <string>

#include "commands/commands.hpp"
#include "game_data/games_store.hpp"

namespace orv {
namespace {

using nlohmann::json;

CommandResult answer(const Outcome<>& written) {
    return written ? CommandResult::success() : CommandResult::failure(written.failure_text());
}

CommandResult load_games_data(const json&, CommandContext& ctx) {
    return CommandResult::success(ctx.games.load().value_or("{}"));
}

CommandResult save_game_data(const json& args, CommandContext& ctx) {
    json record;
    try {
        record = json::parse(args.at("data").get_ref<const std::string&>());
    } catch (const json::parse_error& e) {
        return CommandResult::failure(e.what());
    }
    return answer(ctx.games.save(game_id_arg(args), std::move(record), ctx.events));
}

CommandResult delete_game_data(const json& args, CommandContext& ctx) {
    return answer(ctx.games.remove(game_id_arg(args), ctx.events));
}

}  // namespace

void register_game_data_commands(CommandTable& table) {
    table.add({"load_games_data", Lane::Ordered, {}, load_games_data});
    table.add({"save_game_data", Lane::Ordered, {{"gameId", ArgType::GameId}, {"data", ArgType::Text}},
               save_game_data});
    table.add({"delete_game_data", Lane::Ordered, {{"gameId", ArgType::GameId}}, delete_game_data});
}

}  // namespace orv
