#include "commands.hpp"

namespace orv {

void register_install_commands(CommandTable&) {}

}  // namespace orv
