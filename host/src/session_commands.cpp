// set_auth and clear_auth: the host's copy of the signed-in player. The two cells are
// written one after the other, never under both locks at once. The session token is
// also kept in the system's secret store (so the page need not keep it in the clear)
// and dropped from it at sign-out.
#include "commands.hpp"
#include "token_store/session_tokens.hpp"

namespace orv {

void register_session_commands(CommandTable& table) {
    table.add({"set_auth",
               {{"username", ArgType::Text}, {"token", ArgType::Text}},
               [](const nlohmann::json& args, CommandContext& ctx) {
                   const auto username = args.at("username").get<std::string>();
                   const auto token = args.at("token").get<std::string>();
                   ctx.auth.username.set(username);
                   ctx.auth.token.set(token);
                   session_tokens().keep(username, token);
                   return CommandResult::success();
               }});
    table.add({"clear_auth", {}, [](const nlohmann::json&, CommandContext& ctx) {
                   const auto username = ctx.auth.username.get();
                   ctx.auth.username.set(std::nullopt);
                   ctx.auth.token.set(std::nullopt);
                   if (username) session_tokens().forget(*username);
                   return CommandResult::success();
               }});
}

}  // namespace orv
