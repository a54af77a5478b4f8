#pragma once
// The page's commands: plain functions from a JSON argument object to a JSON result
// or an error text, registered in one table with the lane they run on. The table
// checks every declared argument's presence and type before a command body runs.
// Each group of commands lives in commands/<group>.cpp and registers itself
// (commands/commands.hpp).
#include <cstdint>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace orv {

// What a command may reach besides its arguments (commands/command_context.hpp).
struct CommandContext;

struct CommandResult {
    bool ok = true;
    nlohmann::json value;  // the result when ok
    std::string error;     // the rejection text otherwise

    static CommandResult success(nlohmann::json v = nullptr) { return {true, std::move(v), {}}; }
    static CommandResult failure(std::string text) { return {false, nullptr, std::move(text)}; }
};

enum class ArgType {
    Text,     // JSON string
    Boolean,  // JSON boolean
    GameId,   // JSON integer 0..4294967295
};

struct ArgSpec {
    std::string key;
    ArgType type;
    // An optional key may be left out or null; when given it is checked like any other.
    bool optional = false;
};

using CommandFn = std::function<CommandResult(const nlohmann::json& args, CommandContext& ctx)>;
// Receives a command's result; called exactly once, possibly later and on another thread.
using Reply = std::function<void(CommandResult)>;
// A body that answers later through `reply` (a native question waiting for the player).
using DeferredCommandFn = std::function<void(const nlohmann::json& args, CommandContext& ctx, Reply reply)>;

// Where a command's body runs (see shell/command_lanes.hpp).
enum class Lane {
    Immediate,   // at once on the thread that received the call (the window's main thread)
    Ordered,     // one at a time, in arrival order: local work whose order callers rely on
    Concurrent,  // on a small pool beside everything else: network and slow disk work
};

struct Command {
    std::string name;
    Lane lane;
    std::vector<ArgSpec> args;
    CommandFn run;
};

struct DeferredCommand {
    std::string name;
    Lane lane;
    std::vector<ArgSpec> args;
    DeferredCommandFn run;
};

class CommandTable {
public:
    void add(Command command);
    void add(DeferredCommand command);
    // The lane of a registered command; nothing for an unknown name.
    std::optional<Lane> lane_of(const std::string& name) const;
    // Checks the arguments, then runs the command; `reply` gets the result, at once for
    // a plain body, when the body answers for a deferred one. Never throws.
    void dispatch(const std::string& name, const nlohmann::json& args, CommandContext& ctx,
                  Reply reply) const;
    // The same, waiting for the result (for callers without a main loop to serve).
    CommandResult dispatch(const std::string& name, const nlohmann::json& args,
                           CommandContext& ctx) const;

private:
    std::map<std::string, DeferredCommand> commands_;
};

// Reads a checked optional gameId argument: nothing when left out or null.
inline std::optional<std::uint32_t> optional_game_id_arg(const nlohmann::json& args) {
    const auto it = args.find("gameId");
    if (it == args.end() || it->is_null()) return std::nullopt;
    return it->get<std::uint32_t>();
}

// Reads a checked gameId argument.
inline std::uint32_t game_id_arg(const nlohmann::json& args) {
    return args.at("gameId").get<std::uint32_t>();
}

}  // namespace orv
