/*
 * Leaves the command table it is given untouched, adding no entries.
 */
#include "commands.hpp"

namespace orv {

void register_game_files_commands(CommandTable&) {}

}  // namespace orv
