// set_auth and clear_auth: the host's copy of the signed-in player. The two cells are
// written one after the other, never under both locks at once. The session token is
// also kept for the next start (see token_store/session_tokens.hpp) and forgotten at
// sign-out.
#include "commands.hpp"
#include "token_store/session_tokens.hpp"

namespace orv {

void register_session_commands(CommandTable& table) {
    table.add({"set_auth",
               {{"username", ArgType::Text}, {"token", ArgType::Text}},
               [](const nlohmann::json& args, CommandContext& ctx) {
                   auto username = args.at("username").get<std::string>();
                   auto token = args.at("token").get<std::string>();
                   auto previous = ctx.auth.username.get();
                   ctx.auth.username.set(username);
                   ctx.auth.token.set(token);
                   // One kept session at a time: a new player's sign-in ends the last one's.
                   if (previous && *previous != username) session_tokens().forget(*previous);
                   session_tokens().keep(username, token);
                   return CommandResult::success();
               }});
    table.add({"clear_auth", {}, [](const nlohmann::json&, CommandContext& ctx) {
                   auto username = ctx.auth.username.get();
                   ctx.auth.username.set(std::nullopt);
                   ctx.auth.token.set(std::nullopt);
                   if (username) session_tokens().forget(*username);
                   return CommandResult::success();
               }});
}

}  // namespace orv
