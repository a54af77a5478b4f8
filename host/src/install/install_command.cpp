#include <thread>

#include "commands.hpp"
#include "install/install_job.hpp"

namespace orv {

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
                   // The event sink lives as long as the process; the job owns a copy of
                   // everything else.
                   EventSink& events = ctx.events;
                   std::thread([job = std::move(job), &events] { install::run_install_job(job, events); })
                       .detach();
                   return CommandResult::success();
               }});
}

}  // namespace orv
