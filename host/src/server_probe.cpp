#include "commands.hpp"

namespace orv {

void register_server_probe_commands(CommandTable&) {}

}  // namespace orv
