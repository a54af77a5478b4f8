#include "platform/session_bus.hpp"

namespace orv::platform {

// Windows has no session message bus to look for.
void settle_session_bus() {}

}  // namespace orv::platform
