#pragma once
// The loopback HTTP service through which running games learn who is signed in and
// report achievements.
#include "auth_state.hpp"
#include "event_sink.hpp"

namespace orv {

// Starts the service on its own thread for the life of the process. When the port
// cannot be taken the service silently does not run.
void start_local_game_api(AuthState& auth, EventSink& events);

}  // namespace orv
