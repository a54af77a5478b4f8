#pragma once
// The install runs in progress, at most one per game: their cancel switches and the
// last progress each reported. install_game, cancel_install and install_status go
// through it; every call takes one short lock and never waits for a run.
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

#include "event_sink.hpp"
#include "install/install_job.hpp"

namespace orv::install {

class InstallRuns {
public:
    InstallRuns() = default;
    // Waits until every run's thread has ended (tests; the launcher's table lives
    // until the process ends).
    ~InstallRuns();
    InstallRuns(const InstallRuns&) = delete;
    InstallRuns& operator=(const InstallRuns&) = delete;

    // Registers a run of the game; nothing when one is already in progress.
    std::shared_ptr<CancelToken> begin(std::uint32_t game_id);
    // Forgets the run (its last event follows at once).
    void end(std::uint32_t game_id);
    void record_progress(std::uint32_t game_id, const std::string& stage, int percent);

    // Cancels the game's run; false when none is in progress or it is past cancelling.
    bool cancel(std::uint32_t game_id);
    // Null when no run of the game is in progress, else its last {stage, percent}.
    nlohmann::json status(std::uint32_t game_id) const;

    // Waits until no run's thread is left, so that what a run was given may go.
    void wait_idle();
    // Counting run threads: one started, one at its very end.
    void thread_started();
    void thread_ended();

private:
    struct Run {
        std::shared_ptr<CancelToken> cancel;
        std::string stage = "downloading";
        int percent = 0;
    };
    mutable std::mutex mutex_;
    std::map<std::uint32_t, Run> runs_;
    int threads_ = 0;
    std::condition_variable idle_;
};

// The launcher's table of runs.
InstallRuns& install_runs();

// Starts the job on a thread of its own unless a run of its game is in progress;
// returns whether it started. The run's events go to `events`, which must outlive it;
// the run's entry in `runs` is gone before its last event, so the page may start the
// game's next run as soon as it sees that event.
bool start_install_run(InstallRuns& runs, InstallJob job, EventSink& events, InstallOptions options = {});

}  // namespace orv::install
