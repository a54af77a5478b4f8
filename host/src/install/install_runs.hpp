#pragma once
// The install runs, at most one per game, as a download queue: one archive downloads
// at a time while the other runs wait their turn in the player's order ("queued");
// a run that has its archive unpacks beside the next download. A run may be paused
// (it keeps its partial archive and its place) and resumed, moved, or cancelled. All
// downloads share one rate limit.
//
// Given a state folder, the table keeps there the queue (install/queue_file.hpp),
// rewritten atomically at every change by a thread of its own (install/kept_file.hpp),
// and the rate limit; restore() takes the queue up again after a restart, the active
// download continuing from its partial archive. A download that a change of the queue
// starts begins only once that change is in the file. Every call takes one short lock
// and never waits for a run, a file or the disk.
//
// A finished run's end, on its thread: its install record (given to start()) goes to
// the record keeper, then the run leaves the queue file, and only then is "done" told;
// the files go to the disk after that. A launcher killed at any moment leaves the run
// in the queue (taken up at the next start) or its record kept, never neither.
//
// Every event about a run and every entry of queue() is the one shape that
// run_json_locked() builds: {game_id, title, state, stage, percent, bytes_done,
// bytes_total, bytes_per_second, seconds_left, position}.
//
// Besides the page, the table tells its watchers (QueueWatchers): a sleep inhibitor
// held exactly while a download runs, and a listener of each run's end.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/cancel_token.hpp"
#include "download/rate_limit.hpp"
#include "event_sink.hpp"
#include "install/install_job.hpp"
#include "install/kept_file.hpp"
#include "install/queue_file.hpp"
#include "install/record_keeper.hpp"
#include "platform/file.hpp"
#include "platform/sleep_inhibitor.hpp"

namespace orv::install {

// Bytes per second smoothed over the last seconds; unknown until a first stretch of
// the download has been measured.
class TransferRate {
public:
    void sample(std::uint64_t done, std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());
    void reset() { *this = TransferRate(); }
    std::optional<double> bytes_per_second() const { return rate_; }

private:
    std::optional<std::chrono::steady_clock::time_point> since_;
    std::uint64_t done_at_since_ = 0;
    std::optional<double> rate_;
};

// Told of the end of each run that ended by itself: done, or failed with the player's
// text. Not told of a pause, nor of a cancel the player asked for.
class RunEndListener {
public:
    virtual ~RunEndListener() = default;
    // Called just before the run's last event (its entry is gone already), outside
    // the table's lock, on the run's thread; it must not wait. `failure` is empty for
    // a run that is done.
    virtual void run_ended(const InstallJob& job, const std::optional<std::string>& failure) = 0;
};

// What follows the queue besides the page; each may be absent. All must outlive the
// table.
struct QueueWatchers {
    // Acquired when a run takes the download while no other holds it, released when
    // no run holds it any more (the archive is in, or the run paused, failed or was
    // cancelled); a hand-over from one run to the next keeps it. Its calls are made
    // under the table's lock, in the order of those changes.
    platform::SleepInhibitor* sleep = nullptr;
    RunEndListener* ends = nullptr;
    // Where a finished run's record goes (games.json); without it a record only
    // rides along in the "done" event.
    RecordKeeper* records = nullptr;
};

class InstallRuns {
public:
    // `state_dir`: where the queue and the rate limit are kept; none keeps nothing.
    explicit InstallRuns(std::optional<std::filesystem::path> state_dir = std::nullopt, QueueWatchers watchers = {});
    // Starts nothing more, then waits until every run's thread has ended (tests; the
    // launcher's table lives until the process ends).
    ~InstallRuns();
    InstallRuns(const InstallRuns&) = delete;
    InstallRuns& operator=(const InstallRuns&) = delete;

    // Adds the job at the end of the queue unless a run of its game is in the table;
    // returns whether it was added. It starts at once when no other download runs,
    // else it reports Queued. `record` (an object, or null) rides along with the
    // queue entry; once the run is done it is kept (QueueWatchers::records) and comes
    // back in the Done event. The run's events go to `events`,
    // which must outlive this table; the run's entry is gone before its last event,
    // so the page may start the game's next run as soon as it sees that event.
    bool start(InstallJob job, EventSink& events, InstallOptions options = {}, nlohmann::json record = nullptr);

    // Takes up the queue kept in the state folder, if any, as left by an earlier
    // launcher: the runs that were active or queued wait again in their order (the
    // first starts), paused ones stay paused. Then, on a thread of its own, the
    // partial archives that no run in the table owns are dropped with every file
    // beside them (left by a crash, or by cancels of older versions), except those of
    // games whose last run failed by itself (kept for a later run); a game whose run
    // starts meanwhile keeps its files. A file that cannot be read is set aside
    // as "<name>.bak", and then partial archives are not touched.
    void restore(EventSink& events, InstallOptions options = {});

    // Cancels the game's run; false when none is in the table or it is past cancelling
    // (it has unpacked everything: its "done" stands).
    // A cancelled run's partial archive goes with it (a paused or failed one keeps it
    // for a later run); its space is freed on a thread of its own.
    bool cancel(std::uint32_t game_id);
    // Stops the game's download keeping its partial archive and its place; false when
    // it has no run, is paused already or is past downloading.
    bool pause(std::uint32_t game_id);
    // Lets a paused run wait for its turn again; false when it is not paused.
    bool resume(std::uint32_t game_id);
    // Puts a waiting (queued or paused) run at `position` among the waiting runs, 0
    // being the next to start; false for an active run or none.
    bool move(std::uint32_t game_id, std::size_t position);

    // Null when no run of the game is in the table, else its last {stage, percent}.
    nlohmann::json status(std::uint32_t game_id) const;
    // Every run, active ones first, then the waiting ones in order, each as
    // run_json_locked() gives it.
    nlohmann::json queue() const;

    // The shared limit in bytes per second, 0 for none; kept in the state folder (put
    // on the disk later). False when it could not be kept (it applies anyway).
    bool set_download_limit(std::uint64_t bytes_per_second);
    std::uint64_t download_limit() const { return limit_.get(); }

    // Waits until no run's thread is left (queued runs start and finish meanwhile;
    // paused ones stay), so that what a run was given may go.
    void wait_idle() {
        std::unique_lock lock(mutex_);
        idle_.wait(lock, [this] { return threads_ == 0; });
    }
    // Waits until the state folder's files hold the newest queue and limit, on the
    // disk (tests).
    void wait_saved() {
        queue_file_.wait_flushed();
        settings_file_.wait_flushed();
    }

private:
    class RunReport;
    struct Run {
        InstallJob job;
        nlohmann::json record;
        EventSink* events = nullptr;
        InstallOptions options;
        QueueState state = QueueState::Queued;
        bool has_thread = false;
        bool pausing = false;  // its thread is stopping for a pause
        bool cancelled = false;  // the player cancelled it while its thread ran
        std::shared_ptr<CancelToken> cancel;
        Stage stage = Stage::Queued;
        int percent = 0;
        std::uint64_t bytes_done = 0;
        std::uint64_t bytes_total = 0;
        TransferRate rate;
    };

    // Under the lock: starts the first queued run when no download runs, then brings
    // the sleep inhibitor in line with whether one does.
    void pump_locked();
    void hold_sleep_locked();
    void launch_locked(std::uint32_t game_id, Run& run);
    // The queue file's text at one generation.
    struct QueueSnapshot {
        std::string text;
        std::uint64_t generation = 0;
    };
    // Under the lock: the queue as it is now, for the file; bumps the generation.
    QueueSnapshot snapshot_locked();
    // Runs `change` under the lock; when it answers true the queue changed, and its new
    // state is told to the page and handed to the queue file's writer once the lock is
    // let go (`place`: and written on this thread before returning). Returns that answer.
    template <class Change>
    bool change_queue(Change&& change, bool place = false);
    void erase_locked(std::uint32_t game_id);
    std::vector<std::uint32_t> listing_order_locked() const;
    nlohmann::json run_json_locked(std::uint32_t game_id, const Run& run) const;
    void emit_queued(std::uint32_t game_id, EventSink& events);

    // Reports from a run's thread.
    nlohmann::json record_progress(std::uint32_t game_id, Stage stage, int percent);
    void record_bytes(std::uint32_t game_id, std::uint64_t done, std::uint64_t total);
    // The end of a run that is done: keeps its record, takes it out of the queue
    // file, tells "done" (or the failure to keep the record through `failure`).
    void conclude(const InstallJob& job, EventSink& events, EventReport& failure);
    // How a run's failure is taken: its pause (not reported), the player's cancel
    // (reported to the page only) or a failure of its own.
    enum class Failure { Paused, Cancelled, Failed };
    Failure fail(std::uint32_t game_id);
    void tell_end(const InstallJob& job, const std::optional<std::string>& failure);
    void thread_ended();
    // Under the lock: deletes the names of the game's partial archive and the files
    // beside it, adding them, still open, to `freed`.
    void discard_partial_locked(std::uint32_t game_id, std::vector<platform::File>& freed);
    // Closes the files (freeing their space) on a thread counted as a run's.
    void free_later(std::vector<platform::File> files);
    // Puts the runs of a queue read from the state folder in the table.
    void take_up(std::vector<QueueEntry>& entries, std::vector<std::uint32_t> kept, EventSink& events,
                 const InstallOptions& options);
    // The start-up clean-up: drops the partial archives of games that have no run.
    void drop_unowned_partials();

    const std::optional<std::filesystem::path> state_dir_;
    const QueueWatchers watchers_;
    RateLimit limit_;

    mutable std::mutex mutex_;
    std::map<std::uint32_t, Run> runs_;
    std::vector<std::uint32_t> order_;
    std::optional<std::uint32_t> downloading_;  // the run that holds the download
    // Games without a run whose last run failed by itself: their partial archives wait
    // for a later run, and the start-up clean-up leaves them. Kept in the queue file.
    std::set<std::uint32_t> kept_;
    bool sleep_held_ = false;  // the inhibitor is acquired
    bool closing_ = false;
    EventSink* events_ = nullptr;  // where download_queue events go: the last sink given
    int threads_ = 0;  // run threads that have not ended yet
    std::condition_variable idle_;
    std::uint64_t generation_ = 0;  // of the last snapshot, under mutex_
    // While a change of the queue holds the lock; and whether it started a run, whose
    // thread waits until the change is in the file.
    bool in_change_ = false;
    bool change_started_ = false;
    std::uint64_t settings_generation_ = 0;  // under mutex_

    KeptFile queue_file_;
    KeptFile settings_file_;
};

}  // namespace orv::install
