#include "commands.hpp"
#include "install/install_runs.hpp"
#include "messages.hpp"

namespace orv {
namespace {

install::InstallRuns& install_runs() {
    static install::InstallRuns runs;
    return runs;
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
               [](const nlohmann::json& args, CommandContext& ctx) {
                   install::InstallJob job;
                   job.gameId = game_id_arg(args);
                   job.downloadUrl = args.at("downloadUrl").get<std::string>();
                   job.installPath = args.at("installPath").get<std::string>();
                   job.createShortcut = args.at("createShortcut").get<bool>();
                   job.gameTitle = args.at("gameTitle").get<std::string>();
                   // The event sink lives as long as the process; the run owns a copy of
                   // everything else.
                   if (!install_runs().start(std::move(job), ctx.events))
                       return CommandResult::failure(messages::kInstallRunning);
                   return CommandResult::success();
               }});
    // Both only look at the table of runs under its lock, so they answer at once even
    // while other commands wait their turn.
    table.add({"cancel_install", Lane::Immediate, {{"gameId", ArgType::GameId}},
               [](const nlohmann::json& args, CommandContext&) {
                   return CommandResult::success(install_runs().cancel(game_id_arg(args)));
               }});
    table.add({"install_status", Lane::Immediate, {{"gameId", ArgType::GameId}},
               [](const nlohmann::json& args, CommandContext&) {
                   return CommandResult::success(install_runs().status(game_id_arg(args)));
               }});
}

}  // namespace orv
