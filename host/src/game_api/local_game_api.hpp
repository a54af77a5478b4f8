#pragma once
// The loopback HTTP service through which running games learn who is signed in and
// report achievements.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "auth_state.hpp"
#include "event_sink.hpp"
#include "progress/progress.hpp"

namespace orv {

struct GameApiLimits {
    // 0 lets the system pick a free port (tests).
    std::uint16_t port = 7432;
    // Each request has this long, head and body, until its reply is written, counted
    // from the moment its connection is taken (for a later request on the connection,
    // from the reply before it). A connection whose request is not done by then is
    // closed, however steadily its bytes trickle in, so no client holds a slot longer.
    std::chrono::milliseconds requestDeadline{5000};
    // Connections beyond this wait to be accepted until a slot is free; since every
    // slot frees within requestDeadline, slow clients cannot starve games.
    unsigned connectionLimit = 256;
    // A report body larger than this is refused with 413.
    std::size_t maxBodyBytes = 64 * 1024;
};

// The service on 127.0.0.1. One thread accepts, reads and answers every connection,
// so requests are handled one at a time in arrival order.
class LocalGameApi {
public:
    // Accepted achievements are kept in `progress`; without it, in a store of the
    // service's own that lives in memory only.
    LocalGameApi(AuthState& auth, EventSink& events, GameApiLimits limits = {},
                 progress::Progress* progress = nullptr);
    // Stops serving: closes the socket and every connection, then joins the thread.
    ~LocalGameApi();
    LocalGameApi(const LocalGameApi&) = delete;
    LocalGameApi& operator=(const LocalGameApi&) = delete;

    // Opens the listening socket and starts serving; false when the port cannot be
    // taken (for example a second launcher already listens on it).
    bool start();
    // The port actually bound; 0 before a successful start.
    std::uint16_t port() const { return port_.load(); }

    struct Server;

private:
    AuthState& auth_;
    EventSink& events_;
    GameApiLimits limits_;
    std::unique_ptr<progress::Progress> ownProgress_;
    progress::Progress& progress_;
    std::unique_ptr<Server> server_;
    std::atomic<std::uint16_t> port_{0};
};

// Starts the service on port 7432 for the life of the process. When the port cannot
// be taken the service silently does not run and the launcher carries on.
void start_local_game_api(AuthState& auth, EventSink& events, progress::Progress& progress);

}  // namespace orv
