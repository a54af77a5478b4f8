/*
 * Registers nothing: the function ignores its table and leaves it unchanged.
 */
#include "commands.hpp"

namespace orv {

void register_game_data_commands(CommandTable&) {}

}  // namespace orv
