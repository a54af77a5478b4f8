// The signed-in player:
// - set_auth and clear_auth: the host's copy of the signed-in player, name and token
//   replaced together. The session token is also kept for the next start (see
//   token_store/session_tokens.hpp) and forgotten at sign-out;
// - get_saved_token: the session token kept for a user name (secret store or this
//   run's memory), so the page can restore a sign-in without keeping the token itself.
#include "commands/commands.hpp"

namespace orv {
namespace {

using nlohmann::json;

CommandResult set_auth(const json& args, CommandContext& ctx) {
    auto username = args.at("username").get<std::string>();
    auto token = args.at("token").get<std::string>();
    auto previous = ctx.auth.session.get();
    ctx.auth.session.set(SignedInPlayer{username, token});
    // One kept session at a time: a new player's sign-in ends the last one's.
    if (previous && previous->username != username) ctx.tokens.forget(previous->username);
    ctx.tokens.keep(username, token);
    return CommandResult::success();
}

CommandResult clear_auth(const json&, CommandContext& ctx) {
    auto previous = ctx.auth.session.get();
    ctx.auth.session.set(std::nullopt);
    if (previous) ctx.tokens.forget(previous->username);
    return CommandResult::success();
}

CommandResult get_saved_token(const json& args, CommandContext& ctx) {
    auto token = ctx.tokens.find(args.at("username").get<std::string>());
    return CommandResult::success(token ? json(*token) : json());
}

}  // namespace

void register_session_commands(CommandTable& table) {
    table.add({"set_auth", Lane::Ordered, {{"username", ArgType::Text}, {"token", ArgType::Text}}, set_auth});
    table.add({"clear_auth", Lane::Ordered, {}, clear_auth});
    table.add({"get_saved_token", Lane::Ordered, {{"username", ArgType::Text}}, get_saved_token});
}

}  // namespace orv
