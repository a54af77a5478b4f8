#pragma once
// One run of install_game: download (resumable, unpacking while the archive arrives),
// unpack, record the installed files, optional shortcut; or, for a folder installed
// before, an update that fetches only what differs.
#include <cstdint>
#include <string>

#include "base/outcome.hpp"
#include "event_sink.hpp"
#include "install/install_options.hpp"

namespace orv::install {

struct InstallJob {
    std::uint32_t gameId = 0;
    std::string downloadUrl;
    std::string installPath;
    bool createShortcut = false;
    std::string gameTitle;
};

// Queued: waiting for its turn to download (install/install_runs.hpp); a job itself
// starts at Downloading.
enum class Stage { Queued, Downloading, Extracting, Done };

// The stage as events and install_status name it: "queued", "downloading",
// "extracting", "done".
const char* stage_name(Stage stage);

// What a run reports, on its own thread: stages with their percent, ending with Done
// at 100, or with one failure.
class InstallReport {
public:
    virtual ~InstallReport() = default;
    virtual void progress(Stage stage, int percent) = 0;
    // While the archive downloads, after every read: the archive's bytes held so far
    // and its size (0 while unknown). Downloading progress follows at a pace
    // (download/progress_pace.hpp), not after every read.
    virtual void download_bytes(std::uint64_t /*done*/, std::uint64_t /*total*/) {}
    // The player's text and its kind; nothing follows it.
    virtual void failed(const Failure& failure) = 0;
};

// A run's report as page events: install_progress {game_id, stage, percent}, and for
// a failure install_error (the text as a JSON string) followed by its companion
// install_failed {game_id, message, kind} (kind: failure_kind_name()).
class EventReport : public InstallReport {
public:
    EventReport(std::uint32_t game_id, EventSink& events) : game_id_(game_id), events_(events) {}
    void progress(Stage stage, int percent) override;
    void failed(const Failure& failure) override;

private:
    std::uint32_t game_id_;
    EventSink& events_;
};

// Runs the whole job on the calling thread. Every file the job opened in the install
// folder is closed before its last report. The archive is downloaded into the partial
// archive of the game (see download/partial_archive.hpp) and deleted once unpacked.
// After a Done report the run only puts the manifest on the disk and frees the
// archive's space; the manifest is readable and the partial archive's name gone
// before that report.
void run_install_job(const InstallJob& job, InstallReport& report, const InstallOptions& options = {});
// The same, reported as page events to `events`.
void run_install_job(const InstallJob& job, EventSink& events, const InstallOptions& options = {});

}  // namespace orv::install
