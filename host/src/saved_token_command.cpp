// get_saved_token: the session token kept for a user name, so the page can restore a
// sign-in without keeping the token itself. A name this run knows is answered at
// once; otherwise the answer comes once the secret store (or the owner-only file)
// has been read, and no other command waits for it meanwhile.
#include "commands.hpp"
#include "token_store/session_tokens.hpp"

namespace orv {

void register_saved_token_commands(CommandTable& table) {
    table.add(DeferredCommand{"get_saved_token",
                              Lane::Immediate,
                              {{"username", ArgType::Text}},
                              [](const nlohmann::json& args, CommandContext&, Reply reply) {
                                  session_tokens().find(
                                      args.at("username").get<std::string>(),
                                      [reply = std::move(reply)](std::optional<std::string> token) {
                                          reply(CommandResult::success(token ? nlohmann::json(*token)
                                                                             : nlohmann::json()));
                                      });
                              }});
}

}  // namespace orv
