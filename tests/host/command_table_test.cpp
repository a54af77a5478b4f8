/*
 * Registers small commands in a table and dispatches JSON arguments to them, checking which calls
 * are accepted and what the rejections say. One test runs a list of good and bad argument sets
 * against a shared sample table; the other registers a body that throws and expects an ordinary
 * failed result instead of an exception reaching the caller.
 */
#include <gtest/gtest.h>

#include "commands/command_table.hpp"
#include "test_support.hpp"

using namespace orv;
using nlohmann::json;

namespace {

CommandTable sample_table() {
    CommandTable table;
    table.add({"save_game_data",
               Lane::Ordered,
               {{"gameId", ArgType::GameId}, {"data", ArgType::Text}},
               [](const json& args, CommandContext&) {
                   // Returns the parsed id, so an accepted call also goes through game_id_arg,
                   // including at the largest accepted value.
                   return CommandResult::success(json(game_id_arg(args)));
               }});
    table.add({"install_game",
               Lane::Ordered,
               {{"gameId", ArgType::GameId}, {"createShortcut", ArgType::Boolean}},
               [](const json&, CommandContext&) { return CommandResult::success(); }});
    return table;
}

}  // namespace

TEST(CommandTable, ChecksArgumentsBeforeTheBodyRuns) {
    auto table = sample_table();
    test::TestContext t;
    struct Case {
        const char* command;
        json args;
        bool ok;
        std::vector<std::string> inError;
    };
    // A gameId must be a whole JSON number from 0 to 4294967295: one more than that, -1, 5.5 and
    // the string "5" are all refused. An undeclared argument such as "extra" does no harm.
    // Arguments that are an array instead of an object are rejected with an error that names
    // gameId.
    const std::vector<Case> cases = {
        {"save_game_data", {{"gameId", 7}, {"data", "{}"}}, true, {}},
        {"save_game_data", {{"gameId", 4294967295ull}, {"data", "{}"}}, true, {}},
        {"save_game_data", {{"gameId", 0}, {"data", "{}"}, {"extra", 1}}, true, {}},
        {"save_game_data", {{"data", "{}"}}, false, {"save_game_data", "gameId", "missing"}},
        {"save_game_data", {{"gameId", 5.5}, {"data", "{}"}}, false, {"save_game_data", "gameId", "invalid type"}},
        {"save_game_data", {{"gameId", -1}, {"data", "{}"}}, false, {"gameId", "invalid type"}},
        {"save_game_data", {{"gameId", "5"}, {"data", "{}"}}, false, {"gameId", "string"}},
        {"save_game_data", {{"gameId", 4294967296ull}, {"data", "{}"}}, false, {"gameId"}},
        {"save_game_data", {{"gameId", 1}, {"data", 3}}, false, {"data", "number"}},
        {"install_game", {{"gameId", 1}, {"createShortcut", "yes"}}, false, {"install_game", "createShortcut"}},
        {"install_game", json::array(), false, {"install_game", "gameId"}},
        {"no_such_command", json::object(), false, {"no_such_command"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " " + c.args.dump());
        auto r = table.dispatch(c.command, c.args, t.ctx);
        EXPECT_EQ(r.ok, c.ok) << r.error;
        // Each listed fragment must occur somewhere in the error, in any order; accepted cases
        // list none, so only their ok flag is checked.
        for (const auto& part : c.inError) EXPECT_NE(r.error.find(part), std::string::npos) << r.error;
    }
}

TEST(CommandTable, AnExceptionInABodyBecomesARejection) {
    CommandTable table;
    // The return type is spelled out because a lambda that only throws would otherwise be deduced
    // to return void.
    table.add({"boom", Lane::Ordered, {}, [](const json&, CommandContext&) -> CommandResult {
                   throw std::runtime_error("disk on fire");
               }});
    test::TestContext t;
    auto r = table.dispatch("boom", json::object(), t.ctx);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "disk on fire");
}
