#include "game_api/local_game_api.hpp"

namespace orv {

void start_local_game_api(AuthState&, EventSink&) {}

}  // namespace orv
