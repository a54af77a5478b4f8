// set_auth and clear_auth: the host's copy of the signed-in player. The two cells are
// written one after the other, never under both locks at once.
#include "commands.hpp"

namespace orv {

void register_session_commands(CommandTable& table) {
    table.add({"set_auth",
               {{"username", ArgType::Text}, {"token", ArgType::Text}},
               [](const nlohmann::json& args, CommandContext& ctx) {
                   ctx.auth.username.set(args.at("username").get<std::string>());
                   ctx.auth.token.set(args.at("token").get<std::string>());
                   return CommandResult::success();
               }});
    table.add({"clear_auth", {}, [](const nlohmann::json&, CommandContext& ctx) {
                   ctx.auth.username.set(std::nullopt);
                   ctx.auth.token.set(std::nullopt);
                   return CommandResult::success();
               }});
}

}  // namespace orv
