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

#include "base/cancel_token.hpp"
#include "event_sink.hpp"
#include "install/install_job.hpp"

namespace orv::install {

class InstallRuns {
public:
    InstallRuns() = default;
    // Waits until every run's thread has ended (tests; the launcher's table lives
    // until the process ends).
    ~InstallRuns() { wait_idle(); }
    InstallRuns(const InstallRuns&) = delete;
    InstallRuns& operator=(const InstallRuns&) = delete;

    // Starts the job on a thread of its own unless a run of its game is in progress;
    // returns whether it started. The run's events go to `events`, which must outlive
    // this table; the run's entry is gone before its last event, so the page may start
    // the game's next run as soon as it sees that event.
    bool start(InstallJob job, EventSink& events, InstallOptions options = {});

    // Cancels the game's run; false when none is in progress or it is past cancelling.
    bool cancel(std::uint32_t game_id);
    // Null when no run of the game is in progress, else its last {stage, percent}.
    nlohmann::json status(std::uint32_t game_id) const;

    // Waits until no run's thread is left, so that what a run was given may go.
    void wait_idle() {
        std::unique_lock lock(mutex_);
        idle_.wait(lock, [this] { return threads_ == 0; });
    }

private:
    class RunReport;
    struct Run {
        std::shared_ptr<CancelToken> cancel;
        Stage stage = Stage::Downloading;
        int percent = 0;
    };
    std::shared_ptr<CancelToken> begin(std::uint32_t game_id);
    void end(std::uint32_t game_id);
    void record_progress(std::uint32_t game_id, Stage stage, int percent);
    void thread_ended();

    mutable std::mutex mutex_;
    std::map<std::uint32_t, Run> runs_;
    int threads_ = 0;  // run threads that have not ended yet
    std::condition_variable idle_;
};

}  // namespace orv::install
