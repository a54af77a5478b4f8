// get_saved_token: the session token kept for a user name (secret store or this
// run's memory), so the page can restore a sign-in without keeping the token itself.
#include "commands.hpp"
#include "token_store/session_tokens.hpp"

namespace orv {

void register_saved_token_commands(CommandTable& table) {
    table.add({"get_saved_token",
               Lane::Ordered,
               {{"username", ArgType::Text}},
               [](const nlohmann::json& args, CommandContext&) {
                   auto token = session_tokens().find(args.at("username").get<std::string>());
                   return CommandResult::success(token ? nlohmann::json(*token) : nlohmann::json());
               }});
}

}  // namespace orv
