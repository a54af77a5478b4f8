// The install runs:
// - install_game starts a run on a thread of its own, which reports through page
//   events (install/install_job.hpp); a second run of a game already installing is
//   refused;
// - cancel_install and install_status only look at the table of runs under its lock,
//   so they answer at once even while other commands wait their turn.
#include "commands/commands.hpp"
#include "messages.hpp"

namespace orv {
namespace {

using nlohmann::json;

CommandResult install_game(const json& args, CommandContext& ctx) {
    install::InstallJob job;
    job.gameId = game_id_arg(args);
    job.downloadUrl = args.at("downloadUrl").get<std::string>();
    job.installPath = args.at("installPath").get<std::string>();
    job.createShortcut = args.at("createShortcut").get<bool>();
    job.gameTitle = args.at("gameTitle").get<std::string>();
    // The event sink lives as long as the table of runs; the run owns a copy of
    // everything else.
    if (!ctx.installs.start(std::move(job), ctx.events)) return CommandResult::failure(messages::kInstallRunning);
    return CommandResult::success();
}

CommandResult cancel_install(const json& args, CommandContext& ctx) {
    return CommandResult::success(ctx.installs.cancel(game_id_arg(args)));
}

CommandResult install_status(const json& args, CommandContext& ctx) {
    return CommandResult::success(ctx.installs.status(game_id_arg(args)));
}

}  // namespace

void register_install_commands(CommandTable& table) {
    table.add({"install_game",
               Lane::Ordered,
               {{"gameId", ArgType::GameId},
                {"downloadUrl", ArgType::Text},
                {"installPath", ArgType::Text},
                {"createShortcut", ArgType::Boolean},
                {"gameTitle", ArgType::Text}},
               install_game});
    table.add({"cancel_install", Lane::Immediate, {{"gameId", ArgType::GameId}}, cancel_install});
    table.add({"install_status", Lane::Immediate, {{"gameId", ArgType::GameId}}, install_status});
}

}  // namespace orv
