// close_window: closes the window labelled "main" as its frame button would; the
// process then exits. Never rejects.
#include "commands.hpp"

namespace orv {

void register_window_commands(CommandTable& table) {
    table.add({"close_window", Lane::Immediate, {}, [](const nlohmann::json&, CommandContext& ctx) {
                   if (ctx.closeMainWindow) ctx.closeMainWindow();
                   return CommandResult::success();
               }});
}

}  // namespace orv
