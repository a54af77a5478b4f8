// Runs the loopback game API alone on a free port of 127.0.0.1 for the benchmark:
// prints the port on one line, then serves until stdin closes or the process ends.
#include <cstdio>
#include <iostream>
#include <string>

#include "auth_state.hpp"
#include "event_sink.hpp"
#include "game_api/local_game_api.hpp"

namespace {

class DiscardingEventSink : public orv::EventSink {
public:
    void emit(const std::string&, nlohmann::json) override {}
};

}  // namespace

int main() {
    orv::AuthState auth;
    DiscardingEventSink events;
    orv::LocalGameApi api(auth, events, orv::GameApiLimits{.port = 0});
    if (!api.start()) {
        std::fprintf(stderr, "game API did not start\n");
        return 1;
    }
    std::printf("%u\n", static_cast<unsigned>(api.port()));
    std::fflush(stdout);
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    return 0;
}
