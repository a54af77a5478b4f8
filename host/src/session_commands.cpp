#include "commands.hpp"

namespace orv {

void register_session_commands(CommandTable&) {}

}  // namespace orv
