// The signed-in player:
// - set_auth and clear_auth: the host's copy of the signed-in player, name and token
//   replaced together. The session token is also kept for the next start and
//   forgotten at sign-out; both answer at once, and the secret store is written
//   behind (see token_store/session_tokens.hpp);
// - get_saved_token: the session token kept for a user name, so the page can restore
//   a sign-in without keeping the token itself. A name this run knows is answered at
//   once; otherwise the answer comes once the secret store (or the owner-only file)
//   has been read, and no other command waits for it meanwhile.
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

void get_saved_token(const json& args, CommandContext& ctx, Reply reply) {
    ctx.tokens.find(args.at("username").get<std::string>(),
                    [reply = std::move(reply)](std::optional<std::string> token) {
                        reply(CommandResult::success(token ? json(*token) : json()));
                    });
}

}  // namespace

void register_session_commands(CommandTable& table) {
    table.add({"set_auth", Lane::Ordered, {{"username", ArgType::Text}, {"token", ArgType::Text}}, set_auth});
    table.add({"clear_auth", Lane::Ordered, {}, clear_auth});
    table.add(DeferredCommand{"get_saved_token", Lane::Immediate, {{"username", ArgType::Text}}, get_saved_token});
}

}  // namespace orv
