// set_auth and clear_auth: the host's copy of the signed-in player, name and token
// replaced together. The session token is also kept for the next start and forgotten
// at sign-out; both answer at once, and the secret store is written behind (see
// token_store/session_tokens.hpp).
#include "commands.hpp"
#include "token_store/session_tokens.hpp"

namespace orv {

void register_session_commands(CommandTable& table) {
    table.add({"set_auth",
               Lane::Ordered,
               {{"username", ArgType::Text}, {"token", ArgType::Text}},
               [](const nlohmann::json& args, CommandContext& ctx) {
                   auto username = args.at("username").get<std::string>();
                   auto token = args.at("token").get<std::string>();
                   auto previous = ctx.auth.session.get();
                   ctx.auth.session.set(SignedInPlayer{username, token});
                   // One kept session at a time: a new player's sign-in ends the last one's.
                   if (previous && previous->username != username)
                       session_tokens().forget(previous->username);
                   session_tokens().keep(username, token);
                   return CommandResult::success();
               }});
    table.add({"clear_auth", Lane::Ordered, {}, [](const nlohmann::json&, CommandContext& ctx) {
                   auto previous = ctx.auth.session.get();
                   ctx.auth.session.set(std::nullopt);
                   if (previous) session_tokens().forget(previous->username);
                   return CommandResult::success();
               }});
}

}  // namespace orv
