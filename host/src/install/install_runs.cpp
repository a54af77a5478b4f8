#include "install/install_runs.hpp"

#include <thread>

namespace orv::install {

// Passes a run's report on as page events, keeping its entry in the table up to date,
// and removes the entry just before the run's last event (Done, or the failure).
class InstallRuns::RunReport : public InstallReport {
public:
    RunReport(InstallRuns& runs, std::uint32_t game_id, EventSink& events)
        : runs_(runs), game_id_(game_id), events_(game_id, events) {}

    void progress(Stage stage, int percent) override {
        if (stage == Stage::Done) runs_.end(game_id_);
        else runs_.record_progress(game_id_, stage, percent);
        events_.progress(stage, percent);
    }
    void failed(const std::string& text) override {
        runs_.end(game_id_);
        events_.failed(text);
    }

private:
    InstallRuns& runs_;
    std::uint32_t game_id_;
    EventReport events_;
};

std::shared_ptr<CancelToken> InstallRuns::begin(std::uint32_t game_id) {
    std::lock_guard lock(mutex_);
    if (runs_.count(game_id)) return nullptr;
    auto token = std::make_shared<CancelToken>();
    runs_[game_id].cancel = token;
    ++threads_;
    return token;
}

void InstallRuns::end(std::uint32_t game_id) {
    std::lock_guard lock(mutex_);
    runs_.erase(game_id);
}

void InstallRuns::thread_ended() {
    // Notified under the lock: once a waiter sees the count reach zero, this thread
    // no longer touches the table.
    std::lock_guard lock(mutex_);
    if (--threads_ == 0) idle_.notify_all();
}

void InstallRuns::record_progress(std::uint32_t game_id, Stage stage, int percent) {
    std::lock_guard lock(mutex_);
    auto it = runs_.find(game_id);
    if (it == runs_.end()) return;
    it->second.stage = stage;
    it->second.percent = percent;
}

bool InstallRuns::cancel(std::uint32_t game_id) {
    std::shared_ptr<CancelToken> token;
    {
        std::lock_guard lock(mutex_);
        auto it = runs_.find(game_id);
        if (it == runs_.end()) return false;
        token = it->second.cancel;
    }
    return token->cancel();
}

nlohmann::json InstallRuns::status(std::uint32_t game_id) const {
    std::lock_guard lock(mutex_);
    auto it = runs_.find(game_id);
    if (it == runs_.end()) return nullptr;
    return {{"stage", stage_name(it->second.stage)}, {"percent", it->second.percent}};
}

bool InstallRuns::start(InstallJob job, EventSink& events, InstallOptions options) {
    auto token = begin(job.gameId);
    if (!token) return false;
    const std::uint32_t game_id = job.gameId;
    try {
        std::thread([this, &events, job = std::move(job), options = std::move(options), token]() mutable {
            options.cancel = token.get();
            {
                RunReport report(*this, job.gameId, events);
                run_install_job(job, report, options);
            }
            thread_ended();
        }).detach();
    } catch (...) {
        end(game_id);  // no thread, no run: the game may be tried again
        thread_ended();
        throw;
    }
    return true;
}

}  // namespace orv::install
