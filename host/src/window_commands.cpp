#include "commands.hpp"

namespace orv {

void register_window_commands(CommandTable&) {}

}  // namespace orv
