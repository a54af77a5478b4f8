#include "install/install_runs.hpp"

#include <algorithm>
#include <cmath>
#include <exception>
#include <thread>

#include "download/partial_archive.hpp"
#include "messages.hpp"
#include "platform/platform.hpp"
#include "test_hooks.hpp"

namespace orv::install {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// The rate is measured over stretches of at least this long, then smoothed.
constexpr std::chrono::milliseconds kRateStretch{500};
constexpr double kRateWeight = 0.3;  // of the newest stretch

json progress_payload(std::uint32_t game_id, Stage stage, int percent) {
    json payload = json::object();
    payload["game_id"] = game_id;
    payload["stage"] = stage_name(stage);
    payload["percent"] = percent;
    return payload;
}

// An unset value becomes JSON null, which keeps unknown apart from zero; a set one is rounded to a
// whole number, so 1234.5 gives 1235.
json optional_number(const std::optional<double>& value) {
    if (!value) return nullptr;
    return static_cast<std::uint64_t>(std::llround(*value));
}

// Rounded up, so bytes still missing never show as zero seconds: 600 of 1000 done at 150 a second
// leaves 400 / 150 = 2.67, given as 3. The checks also keep the unsigned subtraction from wrapping
// and the division from a zero rate.
std::optional<double> seconds_left(std::uint64_t done, std::uint64_t total, const std::optional<double>& rate) {
    if (total == 0 || done > total || !rate || *rate <= 0) return std::nullopt;
    return std::ceil(static_cast<double>(total - done) / *rate);
}

}  // namespace

// The first call, or a count below the last mark, only sets a new mark; without that the unsigned
// difference below would wrap into a huge rate. A rate already held is kept.
void TransferRate::sample(std::uint64_t done, std::chrono::steady_clock::time_point now) {
    if (!since_ || done < done_at_since_) {
        since_ = now;
        done_at_since_ = done;
        return;
    }
    const auto stretch = now - *since_;
    // A short stretch leaves the mark in place, so its bytes count later: with the mark at 0 ms,
    // calls at 200 and 400 ms change nothing and one at 600 ms measures the whole 600 ms.
    if (stretch < kRateStretch) return;
    const double seconds = std::chrono::duration<double>(stretch).count();
    const double newest = static_cast<double>(done - done_at_since_) / seconds;
    // The first stretch is taken as it is, later ones are blended: with 1000 held and 2000 newest,
    // 0.7 * 1000 + 0.3 * 2000 = 1300 bytes a second.
    rate_ = rate_ ? (1 - kRateWeight) * *rate_ + kRateWeight * newest : newest;
    since_ = now;
    done_at_since_ = done;
}

// Passes a run's report on as page events, keeping its entry in the table up to date;
// the entry is gone before the run's last event (Done, or the failure). A failure
// that is the run's pause is not reported: the run stays in the table; one that is
// the player's cancel is reported as a cancel whatever stopped the run. The run's end
// goes to the end listener just before its last event.
class InstallRuns::RunReport : public InstallReport {
public:
    RunReport(InstallRuns& runs, const InstallJob& job, EventSink& events)
        : runs_(runs), job_(job), game_id_(job.gameId), events_(events), failure_(game_id_, events) {}

    void download_bytes(std::uint64_t done, std::uint64_t total) override { runs_.record_bytes(game_id_, done, total); }
    void progress(Stage stage, int percent) override {
        if (stage == Stage::Done) {
            runs_.conclude(job_, events_, failure_);
            return;
        }
        events_.emit("install_progress", runs_.record_progress(game_id_, stage, percent));
    }
    void failed(const orv::Failure& failure) override {
        const Failure how = runs_.fail(game_id_);
        if (how == Failure::Paused) return;
        if (how == Failure::Failed) runs_.tell_end(job_, failure.text);
        if (how == Failure::Cancelled) failure_.failed({failure.text, FailureKind::Cancelled});
        else failure_.failed(failure);
    }

private:
    InstallRuns& runs_;
    // Refers to the copy owned by the run's thread, not to the table's, which finish and fail
    // erase before tell_end uses the job.
    const InstallJob& job_;
    std::uint32_t game_id_;
    EventSink& events_;
    EventReport failure_;
};

InstallRuns::InstallRuns(std::optional<fs::path> state_dir, QueueWatchers watchers)
    : state_dir_(std::move(state_dir)),
      watchers_(watchers),
      queue_file_(state_dir_ ? std::optional<fs::path>(*state_dir_ / kQueueFileName) : std::nullopt),
      settings_file_(state_dir_ ? std::optional<fs::path>(*state_dir_ / kDownloadSettingsFileName) : std::nullopt) {
    if (!state_dir_) return;
    std::string text;
    if (platform::read_file_no_follow(*state_dir_ / kDownloadSettingsFileName, text)) return;
    const json settings = json::parse(text, nullptr, false);
    if (settings.is_object() && settings.contains("bytesPerSecond") && settings["bytesPerSecond"].is_number_unsigned())
        limit_.set(settings["bytesPerSecond"].get<std::uint64_t>());
}

InstallRuns::~InstallRuns() {
    {
        std::lock_guard lock(mutex_);
        // Set before waiting, so that a run ending meanwhile does not make pump_locked start the
        // next one and prolong the wait.
        closing_ = true;
    }
    wait_idle();
    // Every download has ended, and with it the inhibitor's hold.
    std::lock_guard lock(mutex_);
    hold_sleep_locked();
}

void InstallRuns::thread_ended() {
    // Notified under the lock: once a waiter sees the count reach zero, this thread
    // no longer touches the table.
    std::lock_guard lock(mutex_);
    if (--threads_ == 0) idle_.notify_all();
}

void InstallRuns::discard_partial_locked(std::uint32_t game_id, std::vector<platform::File>& freed) {
    for (auto& file : partial_files::discard(PartialArchive::downloads_path(), game_id))
        freed.push_back(std::move(file));
}

void InstallRuns::free_later(std::vector<platform::File> files) {
    if (files.empty()) return;
    {
        std::lock_guard lock(mutex_);
        ++threads_;
    }
    try {
        std::thread([this, files = std::move(files)]() mutable {
            files.clear();
            thread_ended();
        }).detach();
    } catch (...) {
        // No thread: the files close here when `files` goes.
        thread_ended();
    }
}

void InstallRuns::drop_unowned_partials() {
    for (const auto game_id : partial_files::games(PartialArchive::downloads_path())) {
        std::vector<platform::File> freed;
        {
            // Under the lock, so that a run of the game that starts meanwhile keeps its files.
            std::lock_guard lock(mutex_);
            if (runs_.count(game_id) || kept_.count(game_id)) continue;
            discard_partial_locked(game_id, freed);
        }
        // `freed` closes here, on this thread: the space goes.
    }
}

void InstallRuns::emit_queued(std::uint32_t game_id, EventSink& events) {
    events.emit("install_progress", run_json_locked(game_id, runs_.at(game_id)));
}

void InstallRuns::launch_locked(std::uint32_t game_id, Run& run) {
    auto token = std::make_shared<CancelToken>();
    run.state = QueueState::Active;
    run.has_thread = true;
    run.cancel = token;
    run.stage = Stage::Downloading;
    run.percent = 0;
    run.bytes_done = 0;
    run.bytes_total = 0;
    run.rate.reset();
    downloading_ = game_id;
    ++threads_;
    // Within a change of the queue the run's thread waits until the queue that holds
    // the run (the change's snapshot, taken before the lock goes) is in the file: a
    // launcher killed at any moment of the download finds the run again when it starts.
    std::optional<std::uint64_t> gate;
    if (in_change_) {
        gate = generation_ + 1;
        change_started_ = true;
    }
    try {
        std::thread([this, events = run.events, job = run.job, options = run.options, token, gate]() mutable {
            if (gate) queue_file_.place(*gate);
            options.cancel = token.get();
            options.rate_limit = &limit_;
            {
                RunReport report(*this, job, *events);
                run_install_job(job, report, options);
            }
            thread_ended();
        }).detach();
    } catch (...) {
        // No thread: the run waits on; the next change of the queue tries again.
        --threads_;
        run.state = QueueState::Queued;
        run.has_thread = false;
        run.stage = Stage::Queued;
        downloading_.reset();
    }
}

// Fills the free download slot with the first queued run in order_. Whoever clears downloading_
// must call this afterwards, as it also brings the sleep hold in line with the slot.
void InstallRuns::pump_locked() {
    if (!closing_ && !downloading_) {
        for (const auto id : order_) {
            Run& run = runs_.at(id);
            // A run resumed while its old thread is still stopping is queued but has a thread; it
            // is passed over until fail clears has_thread, so two threads never work on one run's
            // job.
            if (run.state == QueueState::Queued && !run.has_thread) {
                launch_locked(id, run);
                break;
            }
        }
    }
    hold_sleep_locked();
}

void InstallRuns::hold_sleep_locked() {
    const bool active = downloading_.has_value();
    // Acts only on a change, so acquire and release stay paired: a download followed directly by
    // the next keeps the one hold.
    if (!watchers_.sleep || active == sleep_held_) return;
    sleep_held_ = active;
    if (active) watchers_.sleep->acquire();
    else watchers_.sleep->release();
}

void InstallRuns::tell_end(const InstallJob& job, const std::optional<std::string>& failure) {
    if (watchers_.ends) watchers_.ends->run_ended(job, failure);
}

// Active runs first, then the others, each group in queue order: with 7 queued, 9 active and 4
// paused the result is 9, 7, 4.
std::vector<std::uint32_t> InstallRuns::listing_order_locked() const {
    std::vector<std::uint32_t> out;
    for (const auto id : order_)
        if (runs_.at(id).state == QueueState::Active) out.push_back(id);
    for (const auto id : order_)
        if (runs_.at(id).state != QueueState::Active) out.push_back(id);
    return out;
}

json InstallRuns::run_json_locked(std::uint32_t game_id, const Run& run) const {
    const auto rate = run.stage == Stage::Downloading && run.state == QueueState::Active ? run.rate.bytes_per_second()
                                                                                         : std::nullopt;
    // 1 for the next to start among the waiting runs (queued or paused).
    json position = nullptr;
    if (run.state != QueueState::Active) {
        std::size_t place = 0;
        for (const auto id : order_) {
            if (runs_.at(id).state == QueueState::Active) continue;
            ++place;
            if (id == game_id) break;
        }
        position = place;
    }
    return {{"game_id", game_id},
            {"title", run.job.gameTitle},
            {"state", queue_state_name(run.state)},
            {"stage", stage_name(run.stage)},
            {"percent", run.percent},
            {"bytes_done", run.bytes_done},
            {"bytes_total", run.bytes_total},
            {"bytes_per_second", optional_number(rate)},
            {"seconds_left", optional_number(seconds_left(run.bytes_done, run.bytes_total, rate))},
            {"position", std::move(position)}};
}

json InstallRuns::queue() const {
    std::lock_guard lock(mutex_);
    json out = json::array();
    for (const auto id : listing_order_locked()) out.push_back(run_json_locked(id, runs_.at(id)));
    return out;
}

InstallRuns::QueueSnapshot InstallRuns::snapshot_locked() {
    std::vector<QueueEntry> entries;
    for (const auto id : order_) {
        const Run& run = runs_.at(id);
        entries.push_back({run.job, run.record, run.state});
    }
    ++generation_;
    // Tell the page too: the downloads panel follows the queue.
    if (events_) {
        json listing = json::array();
        for (const auto id : listing_order_locked()) listing.push_back(run_json_locked(id, runs_.at(id)));
        events_->emit("download_queue", std::move(listing));
    }
    return {queue_to_text(entries, {kept_.begin(), kept_.end()}), generation_};
}

template <class Change>
bool InstallRuns::change_queue(Change&& change, bool place) {
    QueueSnapshot snapshot;
    bool changed = false;
    std::exception_ptr thrown;
    {
        std::lock_guard lock(mutex_);
        in_change_ = true;
        change_started_ = false;
        try {
            changed = change();
        } catch (...) {
            thrown = std::current_exception();
        }
        in_change_ = false;
        // A run it started waits for this snapshot, however the change ended.
        if (changed || change_started_) snapshot = snapshot_locked();
    }
    if (snapshot.generation) {
        const std::uint64_t generation = snapshot.generation;
        queue_file_.submit(std::move(snapshot.text), generation);
        if (place) queue_file_.place(generation);
    }
    if (thrown) std::rethrow_exception(thrown);
    return changed;
}

void InstallRuns::erase_locked(std::uint32_t game_id) {
    runs_.erase(game_id);
    order_.erase(std::remove(order_.begin(), order_.end(), game_id), order_.end());
    // Cleared only if this run holds the slot: when 7 ends its unpacking while 9 downloads, the
    // slot stays with 9.
    if (downloading_ == game_id) downloading_.reset();
}

bool InstallRuns::start(InstallJob job, EventSink& events, InstallOptions options, json record) {
    return change_queue([&] {
        const std::uint32_t game_id = job.gameId;
        // A game already in the table is refused in whatever state it is, paused included; nothing
        // is saved or emitted then.
        if (runs_.count(game_id)) return false;
        events_ = &events;
        Run& run = runs_[game_id];
        run.job = std::move(job);
        // Anything but an object is stored as null, which later leaves "record" out of the Done
        // event.
        run.record = record.is_object() ? std::move(record) : json();
        run.events = &events;
        run.options = std::move(options);
        order_.push_back(game_id);
        pump_locked();
        // A run launched at once skips the queued event; its job reports Downloading by itself.
        if (!run.has_thread) emit_queued(game_id, events);
        return true;
    });
}

void InstallRuns::restore(EventSink& events, InstallOptions options) {
    if (!state_dir_) return;
    const fs::path file = *state_dir_ / kQueueFileName;
    std::string content;
    if (const auto read = platform::read_file_no_follow(file, content)) {
        // None kept, so no run owns a partial archive. A queue that is there but cannot
        // be read may own some: then nothing is dropped.
        if (read != std::errc::no_such_file_or_directory) return;
    } else {
        std::vector<std::uint32_t> kept;
        auto entries = queue_from_text(content, &kept);
        if (!entries) {
            // Damaged, or of another version: kept aside for a look, never taken up.
            std::error_code ec;
            fs::rename(file, file.string() + ".bak", ec);
            return;
        }
        take_up(*entries, std::move(kept), events, options);
    }
    // The clean-up lists and deletes files: never on the caller's thread (the launcher
    // restores before its window opens).
    {
        std::lock_guard lock(mutex_);
        if (closing_) return;
        ++threads_;
    }
    try {
        std::thread([this] {
            drop_unowned_partials();
            thread_ended();
        }).detach();
    } catch (...) {
        thread_ended();  // no clean-up this time; the next start tries again
    }
}

void InstallRuns::take_up(std::vector<QueueEntry>& entries, std::vector<std::uint32_t> kept, EventSink& events,
                          const InstallOptions& options) {
    change_queue([&] {
        events_ = &events;
        kept_.insert(kept.begin(), kept.end());
        for (auto& entry : entries) {
            const std::uint32_t game_id = entry.job.gameId;
            if (runs_.count(game_id)) continue;
            Run& run = runs_[game_id];
            run.job = std::move(entry.job);
            run.record = std::move(entry.record);
            run.events = &events;
            run.options = options;
            run.state = entry.state == QueueState::Paused ? QueueState::Paused : QueueState::Queued;
            if (entry.state == QueueState::Paused) run.stage = Stage::Downloading;
            order_.push_back(game_id);
        }
        pump_locked();
        for (const auto id : order_) {
            const Run& run = runs_.at(id);
            if (run.state == QueueState::Queued && !run.has_thread) emit_queued(id, events);
        }
        return true;
    });
}

json InstallRuns::record_progress(std::uint32_t game_id, Stage stage, int percent) {
    std::lock_guard lock(mutex_);
    auto it = runs_.find(game_id);
    if (it == runs_.end()) return progress_payload(game_id, stage, percent);
    Run& run = it->second;
    run.stage = stage;
    run.percent = percent;
    if (stage == Stage::Extracting && downloading_ == game_id) {
        // The archive is here: the next download may run while this one unpacks.
        downloading_.reset();
        pump_locked();
    }
    return run_json_locked(game_id, run);
}

void InstallRuns::record_bytes(std::uint32_t game_id, std::uint64_t done, std::uint64_t total) {
    std::lock_guard lock(mutex_);
    auto it = runs_.find(game_id);
    if (it == runs_.end()) return;
    it->second.bytes_done = done;
    it->second.bytes_total = total;
    it->second.rate.sample(done);
}

void InstallRuns::conclude(const InstallJob& job, EventSink& events, EventReport& failure) {
    const std::uint32_t game_id = job.gameId;
    test_hooks::run_end_reached(test_hooks::RunEndStep::Unpacked);
    json record;
    {
        std::lock_guard lock(mutex_);
        if (auto it = runs_.find(game_id); it != runs_.end()) record = it->second.record;
    }
    // Kept before the run leaves the queue: killed in between, the next start takes
    // the run up again, and it finds the game in place.
    if (!record.is_null() && watchers_.records) {
        if (auto kept = watchers_.records->keep(game_id, record, events); !kept) {
            const orv::Failure why{messages::record_not_kept(kept.failure_text()), FailureKind::Disk};
            fail(game_id);
            tell_end(job, why.text);
            failure.failed(why);
            return;
        }
    }
    test_hooks::run_end_reached(test_hooks::RunEndStep::RecordKept);
    json payload = progress_payload(game_id, Stage::Done, 100);
    change_queue(
        [&] {
            if (auto it = runs_.find(game_id); it != runs_.end()) {
                it->second.stage = Stage::Done;
                it->second.percent = 100;
                payload = run_json_locked(game_id, it->second);
            }
            kept_.erase(game_id);  // its archive is gone
            erase_locked(game_id);
            pump_locked();
            return true;
        },
        /*place=*/true);
    test_hooks::run_end_reached(test_hooks::RunEndStep::QueueWritten);
    if (!record.is_null()) payload["record"] = record;
    tell_end(job, std::nullopt);
    events.emit("install_progress", std::move(payload));
    test_hooks::run_end_reached(test_hooks::RunEndStep::DoneSent);
}

InstallRuns::Failure InstallRuns::fail(std::uint32_t game_id) {
    Failure how = Failure::Failed;
    std::vector<platform::File> freed;
    change_queue([&] {
        auto it = runs_.find(game_id);
        if (it != runs_.end() && it->second.pausing) {
            // Paused: the partial archive stays for the resume; the run keeps its place.
            Run& run = it->second;
            run.pausing = false;
            run.has_thread = false;
            run.rate.reset();
            if (downloading_ == game_id) downloading_.reset();
            how = Failure::Paused;
            pump_locked();
            // Resumed while it was stopping: it waits for its turn again.
            if (run.state == QueueState::Queued && !run.has_thread) {
                run.stage = Stage::Queued;
                run.percent = 0;
                emit_queued(game_id, *run.events);
            }
        } else {
            // A cancel frees the partial archive; any other failure keeps it for a
            // later run. Before the entry goes: no new run of the game has files yet.
            if (it != runs_.end() && it->second.cancelled) {
                how = Failure::Cancelled;
                discard_partial_locked(game_id, freed);
                kept_.erase(game_id);
            } else if (it != runs_.end()) {
                kept_.insert(game_id);
            }
            erase_locked(game_id);
            pump_locked();
        }
        return true;
    });
    free_later(std::move(freed));
    return how;
}

bool InstallRuns::cancel(std::uint32_t game_id) {
    bool cancelled = false;
    std::vector<platform::File> freed;
    change_queue([&] {
        auto it = runs_.find(game_id);
        if (it == runs_.end()) return false;
        Run& run = it->second;
        if (run.has_thread) {
            // The run's thread ends it and changes the queue then. A pause on its way
            // becomes the cancel: its end is reported as one.
            if (run.pausing) {
                run.pausing = false;
                cancelled = true;
            } else {
                cancelled = run.cancel->cancel();
            }
            if (cancelled) run.cancelled = true;
            return false;
        }
        // Waiting: nothing runs, the run ends here, and its partial archive with it.
        EventSink* events = run.events;
        discard_partial_locked(game_id, freed);
        kept_.erase(game_id);
        erase_locked(game_id);
        pump_locked();
        EventReport(game_id, *events).failed({messages::kInstallCancelled, FailureKind::Cancelled});
        cancelled = true;
        return true;
    });
    free_later(std::move(freed));
    return cancelled;
}

// A waiting run is just marked. A running one can be paused only while downloading; its thread
// stops later and settles the rest in fail, and until then the slot stays taken and no other
// download starts.
bool InstallRuns::pause(std::uint32_t game_id) {
    return change_queue([&] {
        auto it = runs_.find(game_id);
        if (it == runs_.end()) return false;
        Run& run = it->second;
        if (run.state == QueueState::Paused) return false;
        if (run.has_thread) {
            if (run.stage != Stage::Downloading || run.pausing || !run.cancel->cancel()) return false;
            run.pausing = true;
        }
        run.state = QueueState::Paused;
        return true;
    });
}

bool InstallRuns::resume(std::uint32_t game_id) {
    return change_queue([&] {
        auto it = runs_.find(game_id);
        if (it == runs_.end() || it->second.state != QueueState::Paused) return false;
        Run& run = it->second;
        run.state = QueueState::Queued;
        // With the old thread still stopping, only the state changes here; fail sees it as Queued
        // and puts the run back in line.
        if (!run.has_thread) {
            run.stage = Stage::Queued;
            run.percent = 0;
            pump_locked();
            if (!run.has_thread) emit_queued(game_id, *run.events);
        }
        return true;
    });
}

// The position counts among the runs that are not active, without the moved one. With 1 active and
// 2, 3, 4 waiting, moving 4 to position 0 inserts it before 2 and gives 1, 4, 2, 3; position 2 or
// more puts it last.
bool InstallRuns::move(std::uint32_t game_id, std::size_t position) {
    return change_queue([&] {
        auto it = runs_.find(game_id);
        if (it == runs_.end() || it->second.state == QueueState::Active) return false;
        order_.erase(std::remove(order_.begin(), order_.end(), game_id), order_.end());
        std::vector<std::uint32_t> waiting;
        for (const auto id : order_)
            if (runs_.at(id).state != QueueState::Active) waiting.push_back(id);
        if (position >= waiting.size()) order_.push_back(game_id);
        else order_.insert(std::find(order_.begin(), order_.end(), waiting[position]), game_id);
        return true;
    });
}

json InstallRuns::status(std::uint32_t game_id) const {
    std::lock_guard lock(mutex_);
    auto it = runs_.find(game_id);
    if (it == runs_.end()) return nullptr;
    return {{"stage", stage_name(it->second.stage)}, {"percent", it->second.percent}};
}

bool InstallRuns::set_download_limit(std::uint64_t bytes_per_second) {
    limit_.set(bytes_per_second);
    if (!state_dir_) return true;
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(mutex_);
        generation = ++settings_generation_;
    }
    settings_file_.submit(json{{"bytesPerSecond", bytes_per_second}}.dump(), generation);
    return settings_file_.place(generation);
}

}  // namespace orv::install
