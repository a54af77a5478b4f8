/*
 * Keeps page commands by name and runs them behind one argument check. Plain commands are wrapped
 * as deferred ones when added, so dispatch has a single path: look up the name, check the declared
 * arguments in order, then call the body with a reply that passes on the first answer only. The
 * first failed check answers at once and the body does not run. The waiting dispatch is built on
 * the replying one.
 */
#include "commands/command_table.hpp"

#include <atomic>
#include <cstdint>
#include <exception>
#include <future>
#include <memory>

namespace orv {
namespace {

const char* type_description(ArgType type) {
    switch (type) {
        case ArgType::Text: return "a string";
        case ArgType::Boolean: return "a boolean";
        case ArgType::GameId: return "an integer from 0 to 4294967295";
    }
    return "a value";
}

// What the JSON reader would call the value it found.
std::string found_description(const nlohmann::json& v) {
    std::string shown = v.dump();
    // 37 characters plus the three dots keep the shown value at 40.
    if (shown.size() > 40) shown = shown.substr(0, 37) + "...";
    return std::string("invalid type: ") + v.type_name() + " `" + shown + "`";
}

bool matches(ArgType type, const nlohmann::json& v) {
    switch (type) {
        case ArgType::Text: return v.is_string();
        case ArgType::Boolean: return v.is_boolean();
        case ArgType::GameId:
            // The JSON library stores unsigned and signed integers as different kinds, so both are
            // tested: 4294967296 fails here, -1 fails below, and 3.0 is a float and matches
            // neither.
            if (v.is_number_unsigned()) return v.get<std::uint64_t>() <= 0xFFFFFFFFull;
            if (v.is_number_integer()) {
                auto n = v.get<std::int64_t>();
                return n >= 0 && n <= 0xFFFFFFFFll;
            }
            return false;
    }
    return false;
}

}  // namespace

void CommandTable::add(Command command) {
    CommandFn run = std::move(command.run);
    add(DeferredCommand{std::move(command.name), command.lane, std::move(command.args),
                        [run = std::move(run)](const nlohmann::json& args, CommandContext& ctx, Reply reply) {
                            reply(run(args, ctx));
                        }});
}

void CommandTable::add(DeferredCommand command) {
    // The name is copied first because the move below empties the command; adding a name again
    // replaces the earlier command.
    auto name = command.name;
    commands_[name] = std::move(command);
}

std::optional<Lane> CommandTable::lane_of(const std::string& name) const {
    auto it = commands_.find(name);
    if (it == commands_.end()) return std::nullopt;
    return it->second.lane;
}

void CommandTable::dispatch(const std::string& name, const nlohmann::json& args, CommandContext& ctx,
                            Reply reply) const {
    auto it = commands_.find(name);
    if (it == commands_.end()) return reply(CommandResult::failure("command " + name + " not found"));
    const DeferredCommand& command = it->second;
    for (const ArgSpec& spec : command.args) {
        // Arguments that are not an object do not get this pass: even an optional key is then
        // reported as missing.
        if (spec.optional && args.is_object() && (!args.contains(spec.key) || args.at(spec.key).is_null())) continue;
        if (!args.is_object() || !args.contains(spec.key)) {
            return reply(CommandResult::failure("invalid args `" + spec.key + "` for command `" + name +
                                                "`: command " + name + " missing required key " +
                                                spec.key));
        }
        const auto& v = args.at(spec.key);
        if (!matches(spec.type, v)) {
            return reply(CommandResult::failure("invalid args `" + spec.key + "` for command `" + name +
                                                "`: " + found_description(v) + ", expected " +
                                                type_description(spec.type)));
        }
    }
    // A body that throws before answering is answered with the exception's text; one
    // that throws after answering has nothing more to say.
    auto answered = std::make_shared<std::atomic<bool>>(false);
    // Copies of this reply share one flag through the pointer, and the atomic exchange picks a
    // single winner even when answers come from different threads.
    Reply once = [answered, reply = std::move(reply)](CommandResult r) {
        if (!answered->exchange(true)) reply(std::move(r));
    };
    try {
        command.run(args, ctx, once);
    } catch (const std::exception& e) {
        once(CommandResult::failure(e.what()));
    }
}

CommandResult CommandTable::dispatch(const std::string& name, const nlohmann::json& args,
                                     CommandContext& ctx) const {
    // A promise cannot be copied but std::function needs a copyable callable, hence the shared
    // pointer, which also keeps it alive for a late answer.
    auto result = std::make_shared<std::promise<CommandResult>>();
    auto answer = result->get_future();
    dispatch(name, args, ctx, [result](CommandResult r) { result->set_value(std::move(r)); });
    // Blocks until a deferred body answers, so that answer must not depend on this thread.
    return answer.get();
}

}  // namespace orv
