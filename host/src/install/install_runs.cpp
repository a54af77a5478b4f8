#include "install/install_runs.hpp"

#include <thread>

namespace orv::install {
namespace {

// Passes a run's events on, keeping its entry in the table up to date, and removes
// the entry just before the run's last event ("done", or the error).
class RunEvents : public EventSink {
public:
    RunEvents(InstallRuns& runs, std::uint32_t game_id, EventSink& next)
        : runs_(runs), game_id_(game_id), next_(next) {}

    void emit(const std::string& event, nlohmann::json payload) override {
        if (event == "install_progress") {
            const std::string stage = payload.value("stage", "");
            if (stage == "done") runs_.end(game_id_);
            else runs_.record_progress(game_id_, stage, payload.value("percent", 0));
        } else if (event == "install_error") {
            runs_.end(game_id_);
        }
        next_.emit(event, std::move(payload));
    }

private:
    InstallRuns& runs_;
    std::uint32_t game_id_;
    EventSink& next_;
};

}  // namespace

std::shared_ptr<CancelToken> InstallRuns::begin(std::uint32_t game_id) {
    std::lock_guard lock(mutex_);
    if (runs_.count(game_id)) return nullptr;
    auto token = std::make_shared<CancelToken>();
    runs_[game_id].cancel = token;
    return token;
}

void InstallRuns::end(std::uint32_t game_id) {
    std::lock_guard lock(mutex_);
    runs_.erase(game_id);
}

void InstallRuns::record_progress(std::uint32_t game_id, const std::string& stage, int percent) {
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
    return {{"stage", it->second.stage}, {"percent", it->second.percent}};
}

InstallRuns::~InstallRuns() { wait_idle(); }

void InstallRuns::wait_idle() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return threads_ == 0; });
}

void InstallRuns::thread_started() {
    std::lock_guard lock(mutex_);
    ++threads_;
}

void InstallRuns::thread_ended() {
    std::lock_guard lock(mutex_);
    if (--threads_ == 0) idle_.notify_all();
}

InstallRuns& install_runs() {
    static InstallRuns runs;
    return runs;
}

bool start_install_run(InstallRuns& runs, InstallJob job, EventSink& events, InstallOptions options) {
    auto token = runs.begin(job.gameId);
    if (!token) return false;
    const std::uint32_t game_id = job.gameId;
    runs.thread_started();
    try {
        std::thread([&runs, &events, job = std::move(job), options = std::move(options), token]() mutable {
            {
                options.cancel = token.get();
                RunEvents run_events(runs, job.gameId, events);
                run_install_job(job, run_events, options);
            }
            runs.thread_ended();
        }).detach();
    } catch (...) {
        runs.thread_ended();
        runs.end(game_id);  // no thread, no run: the game may be tried again
        throw;
    }
    return true;
}

}  // namespace orv::install
