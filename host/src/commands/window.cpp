// The window's own commands, answered at once on the main thread:
// - close_window closes the window labelled "main" as its frame button would (the
//   process then exits); never rejects;
// - confirm {text} asks the native yes/no question and answers the player's choice;
// - open_external {url} opens a web address in the system browser;
// - drag_window moves the window with the pointer from the press still held;
// - in test builds only, preset_confirm {answer} makes every later question answer
//   `answer` at once (no boolean: ask again), since WebDriver cannot see native
//   dialogs (test_hooks.hpp keeps the answer).
#include <optional>

#include "commands/commands.hpp"
#include "test_hooks.hpp"

namespace orv {
namespace {

using nlohmann::json;

// The scheme of an address: letters, digits, "+", "-" and "." before the first ":",
// starting with a letter; lower-cased. Empty when the text has none.
std::string scheme_of(const std::string& url) {
    const auto colon = url.find(':');
    if (colon == std::string::npos || colon == 0) return {};
    std::string scheme;
    for (std::size_t i = 0; i < colon; ++i) {
        char c = url[i];
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        const bool other = (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
        if (!letter && (i == 0 || !other)) return {};
        scheme += letter ? static_cast<char>(c | 0x20) : c;
    }
    return scheme;
}

CommandResult close_window(const json&, CommandContext& ctx) {
    if (ctx.window) ctx.window->close();
    return CommandResult::success();
}

void confirm(const json& args, CommandContext& ctx, Reply reply) {
    if (auto preset = test_hooks::preset_confirm_answer()) return reply(CommandResult::success(*preset));
    if (!ctx.window) return reply(CommandResult::success(false));
    ctx.window->ask_yes_no(args.at("text").get<std::string>(),
                           [reply](bool yes) { reply(CommandResult::success(yes)); });
}

CommandResult open_external(const json& args, CommandContext& ctx) {
    const auto url = args.at("url").get<std::string>();
    // Only web addresses: the address may come from the backend, and a file: or custom
    // scheme handed to the desktop would open or start local programs.
    const auto scheme = scheme_of(url);
    if (scheme != "http" && scheme != "https")
        return CommandResult::failure("only http and https addresses can be opened: " + url);
    if (!ctx.window) return CommandResult::failure("there is no window to open " + url + " from");
    if (auto error = ctx.window->open_url(url)) return CommandResult::failure(*error);
    return CommandResult::success();
}

CommandResult drag_window(const json&, CommandContext& ctx) {
    if (ctx.window) ctx.window->start_drag();
    return CommandResult::success();
}

CommandResult preset_confirm(const json& args, CommandContext&) {
    const auto it = args.find("answer");
    test_hooks::preset_confirm(it != args.end() && it->is_boolean() ? std::optional<bool>(it->get<bool>())
                                                                    : std::nullopt);
    return CommandResult::success();
}

}  // namespace

void register_window_commands(CommandTable& table) {
    table.add({"close_window", Lane::Immediate, {}, close_window});
    table.add(DeferredCommand{"confirm", Lane::Immediate, {{"text", ArgType::Text}}, confirm});
    table.add({"open_external", Lane::Immediate, {{"url", ArgType::Text}}, open_external});
    table.add({"drag_window", Lane::Immediate, {}, drag_window});
    if (test_hooks::enabled()) table.add({"preset_confirm", Lane::Immediate, {}, preset_confirm});
}

}  // namespace orv
