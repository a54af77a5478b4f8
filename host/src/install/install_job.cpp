#include "install/install_job.hpp"

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "base/outcome.hpp"
#include "download/archive_download.hpp"
#include "download/partial_archive.hpp"
#include "download/progress_pace.hpp"
#include "install/folder_undo.hpp"
#include "messages.hpp"
#include "platform/file.hpp"
#include "platform/platform.hpp"
#include "shortcut/shortcut.hpp"
#include "unpack/overlapped_unpack.hpp"
#include "unpack/space_needed.hpp"
#include "unpack/unpack.hpp"
#include "update/delta_update.hpp"
#include "update/manifest.hpp"
#include "update/remote_directory.hpp"
#include "update/staging.hpp"
#include "zip/reader.hpp"

namespace orv::install {
namespace {

namespace fs = std::filesystem;

Failure cancelled_run() { return {messages::kInstallCancelled, FailureKind::Cancelled}; }

// The download's report: percents for the player, the file's growth for the unpacking
// that runs while the archive arrives.
class DownloadReport : public DownloadProgress {
public:
    DownloadReport(InstallReport& report, OverlappedUnpack& overlap) : report_(report), overlap_(overlap) {}
    Outcome<> body_starts(std::uint64_t kept, std::uint64_t total) override { return overlap_.body_starts(kept, total); }
    void file_grew(std::uint64_t size, std::uint64_t total) override {
        overlap_.file_grew(size);
        report_.download_bytes(size, total);
        const int percent = download_percent(size, total);
        if (pace_.due(percent)) report_.progress(Stage::Downloading, percent);
    }

private:
    InstallReport& report_;
    OverlappedUnpack& overlap_;
    ProgressPace pace_;
};

// What a whole download leaves: the archive's directory, every entry unpacked, and
// the archive's size.
struct Unpacked {
    std::vector<ZipEntry> directory;
    std::uint64_t size = 0;
};

// Takes away what this run wrote to the install folder, or to an update's staging folder.
using ClearFolder = std::function<void()>;

// The archive's central directory from its end on the server, before its bytes arrive.
DirectoryProbe read_directory_ahead(const std::string& url, const InstallOptions& options) {
    return [&url, &options](std::uint64_t archive_size) -> std::optional<std::vector<ZipEntry>> {
        // An archive not much larger than its end arrives whole in the time the end would.
        if (archive_size <= 2 * kTailLength) return std::nullopt;
        RemoteDirectory remote = read_remote_directory(url, options);
        if (remote.kind != RemoteDirectory::Kind::Read || remote.version.size != archive_size) return std::nullopt;
        return std::move(remote.directory);
    };
}

// Reads the downloaded archive and unpacks what the stream did not.
Outcome<std::vector<ZipEntry>> unpack_downloaded(PartialArchive& archive, const fs::path& dest,
                                                 const InstallOptions& options, OverlappedUnpack& overlap,
                                                 const ClearFolder& clear_folder) {
    FileArchiveSource source(archive.path());
    if (!source.is_open()) return Failure{messages::system_error(source.error_code()), FailureKind::Disk};
    try {
        std::vector<ZipEntry> entries = read_central_directory(source);
        // What was unpacked while the archive arrived must match its directory.
        const StreamingUnpack::Check streamed = overlap.conclude(entries);
        if (is_cancelled(options.cancel)) return cancelled_run();
        if (streamed.verdict == StreamingUnpack::Check::Verdict::Failed) {
            archive.forget();  // the next run fetches the archive anew
            return Failure{streamed.message, streamed.kind};
        }
        if (streamed.verdict == StreamingUnpack::Check::Verdict::Complete) return entries;
        // Everything is unpacked again: what the stream wrote must not count as files
        // already in place when the room is measured.
        clear_folder();

        // Checked before the install folder is touched: a full disk leaves it as it was.
        if (auto room = check_unpack_space(entries, dest, options.free_space); !room) return room.failure();
        if (is_cancelled(options.cancel)) return cancelled_run();

        std::error_code ec;
        fs::create_directories(dest, ec);
        if (ec) return Failure{messages::system_error(ec), FailureKind::Disk};

        UnpackOptions unpack;
        unpack.cancel = options.cancel;
        const Outcome<> unpacked = unpack_archive(source, entries, dest, unpack);
        if (is_cancelled(options.cancel)) return cancelled_run();
        if (!unpacked) {
            archive.forget();  // the next run fetches the archive anew
            return unpacked.failure();
        }
        return entries;
    } catch (const ZipError& e) {
        archive.forget();
        return Failure{e.what(), FailureKind::Archive};
    }
}

// Downloads the archive, unpacking what it can while the bytes arrive, then the rest.
Outcome<Unpacked> download_and_unpack(const InstallJob& job, InstallReport& report, const InstallOptions& options,
                                      PartialArchive& archive, const fs::path& dest, const ClearFolder& clear_folder) {
    // Until the download is whole, a failure stops the stream and removes the folder
    // it made; that happens when `overlap` goes, on every return.
    OverlappedUnpack overlap(archive.path(), dest, options.free_space, options.cancel,
                             read_directory_ahead(job.downloadUrl, options));
    DownloadReport downloading(report, overlap);
    if (auto downloaded = download_archive(job.downloadUrl, archive, options, downloading); !downloaded)
        return downloaded.failure();
    if (is_cancelled(options.cancel)) return cancelled_run();

    std::error_code ec;
    const auto size = fs::file_size(archive.path(), ec);
    if (ec || size == 0) {
        overlap.stop();  // lets go of the file before it is deleted
        archive.discard();
        return Failure{messages::kDownloadedEmpty, FailureKind::Network};
    }
    overlap.download_finished();

    report.progress(Stage::Extracting, 99);
    auto directory = unpack_downloaded(archive, dest, options, overlap, clear_folder);
    if (!directory) return directory.failure();
    return Unpacked{std::move(*directory), size};
}

// What a finished run still does once the player has been told: after a large
// install each step may take most of a second (ext4 writes the unpacked files' data
// before it can flush the manifest, and frees the archive's blocks one by one).
struct Aftercare {
    std::optional<fs::path> manifest;  // in place, not yet flushed to the disk
    platform::File archive;            // deleted; its space is freed when this closes

    void finish() {
        if (manifest) platform::flush_file(*manifest);
        archive.close();
    }
};

// Keeps the record of what the folder now holds, in place for readers at once. Without
// it (no per-user data folder, a full disk) an older record must not stay behind to
// describe other files.
std::optional<fs::path> record_installed_files(const std::vector<ZipEntry>& directory, const fs::path& dest,
                                               ArchiveVersion archive) {
    if (save_manifest(manifest_from_directory(directory, dest, std::move(archive)), platform::Durability::InPlace)) {
        remove_manifest(dest);
        return std::nullopt;
    }
    return manifest_file_for(dest);
}

// An update or repair of a folder that has a manifest, fetching only what differs.
// FullDownload when the folder has none, or the server cannot serve ranges of the
// archive: then the whole download runs instead.
DeltaResult try_delta_update(const InstallJob& job, InstallReport& report, const InstallOptions& options,
                             const PartialArchive& archive, const fs::path& dest, const UpdateStaging& staging) {
    // A folder that is gone has nothing to keep: the whole download unpacks while it arrives.
    std::error_code ec;
    if (!fs::is_directory(dest, ec)) return {};
    const ManifestLookup lookup = load_manifest(dest);
    if (lookup.state != ManifestLookup::State::Present) return {};
    fs::path work_file = archive.path();
    work_file.replace_extension(".parts");
    DeltaEvents events;
    events.downloading = [&](int percent) { report.progress(Stage::Downloading, percent); };
    events.extracting = [&] { report.progress(Stage::Extracting, 99); };
    return update_from_ranges(job.downloadUrl, dest, lookup.manifest, work_file, staging.files(), options, events);
}

// Whether the folder holds anything besides an update's staging folder: an installed
// game (or the player's files), which the run must not touch until the new files are
// complete.
bool holds_files(const fs::path& dest) {
    std::error_code ec;
    if (!fs::is_directory(dest, ec)) return false;
    const fs::path staging = staging_folder(dest).filename();
    for (fs::directory_iterator it(dest, ec), end; !ec && it != end; it.increment(ec))
        if (it->path().filename() != staging) return true;
    return false;
}

// Puts an update's staged files in place and records them; the manifest is on the disk.
Outcome<> swap_in_update(UpdateStaging& staging, const std::vector<ZipEntry>& directory, const fs::path& dest,
                         ArchiveVersion version) {
    const ManifestLookup previous = load_manifest(dest);
    return staging.swap_in(directory, manifest_from_directory(directory, dest, std::move(version)),
                           previous.state == ManifestLookup::State::Present
                               ? std::optional<InstallManifest>(previous.manifest)
                               : std::nullopt);
}

Outcome<Aftercare> run_job_steps(const InstallJob& job, InstallReport& report, const InstallOptions& options) {
    report.progress(Stage::Downloading, 0);

    const auto downloads = PartialArchive::downloads_dir();
    if (!downloads) return downloads.failure();
    PartialArchive archive(*downloads, job.gameId);
    const fs::path dest = platform::path_from_page(job.installPath);

    // An update killed during its swap is finished first; one killed earlier left only
    // its staging folder, which goes.
    if (auto ec = settle_staging(dest)) return Failure{messages::system_error(ec), FailureKind::Disk};
    // Over files already there, everything new goes to the staging folder first.
    std::optional<UpdateStaging> staging;
    if (holds_files(dest)) {
        staging.emplace(dest);
        if (auto ec = staging->error()) return Failure{messages::system_error(ec), FailureKind::Disk};
    }

    Aftercare aftercare;
    DeltaResult delta = staging ? try_delta_update(job, report, options, archive, dest, *staging) : DeltaResult{};
    if (delta.kind == DeltaResult::Kind::Failed) return Failure{delta.message, delta.failure_kind};
    if (delta.kind == DeltaResult::Kind::Installed) {
        if (options.cancel && !options.cancel->commit()) return cancelled_run();
        if (auto swapped = swap_in_update(*staging, delta.directory, dest, std::move(delta.archive)); !swapped)
            return swapped.failure();
    } else {
        // A fresh install that fails leaves the folder as it found it; an update never
        // wrote to the installed files.
        std::optional<FolderUndo> undo;
        if (!staging) undo.emplace(dest);
        const ClearFolder clear_folder = [&] {
            if (undo) undo->undo();
            if (staging) staging->clear();
        };
        const fs::path unpack_into = staging ? staging->files() : dest;
        auto unpacked = download_and_unpack(job, report, options, archive, unpack_into, clear_folder);
        if (!unpacked) {
            clear_folder();
            return unpacked.failure();
        }
        // Everything is unpacked: from here on the run finishes whatever a cancel says.
        if (options.cancel && !options.cancel->commit()) {
            clear_folder();
            return cancelled_run();
        }
        ArchiveVersion version = archive.version();
        version.url = job.downloadUrl;
        version.size = unpacked->size;
        if (staging) {
            if (auto swapped = swap_in_update(*staging, unpacked->directory, dest, std::move(version)); !swapped)
                return swapped.failure();
        } else {
            aftercare.manifest = record_installed_files(unpacked->directory, dest, std::move(version));
        }
        // The name goes now, so that a new run of the game starts afresh at once.
        aftercare.archive = archive.discard_later();
    }
    if (job.createShortcut) create_desktop_shortcut(dest, job.gameTitle);
    return aftercare;
}

}  // namespace

const char* stage_name(Stage stage) {
    switch (stage) {
        case Stage::Queued: return "queued";
        case Stage::Downloading: return "downloading";
        case Stage::Extracting: return "extracting";
        case Stage::Done: return "done";
    }
    return "";
}

void EventReport::progress(Stage stage, int percent) {
    nlohmann::json payload = nlohmann::json::object();
    payload["game_id"] = game_id_;
    payload["stage"] = stage_name(stage);
    payload["percent"] = percent;
    events_.emit("install_progress", std::move(payload));
}

void EventReport::failed(const Failure& failure) {
    events_.emit("install_error", failure.text);
    events_.emit("install_failed", nlohmann::json{{"game_id", game_id_},
                                                  {"message", failure.text},
                                                  {"kind", failure_kind_name(failure.kind)}});
}

void run_install_job(const InstallJob& job, InstallReport& report, const InstallOptions& options) {
    // The job's thread has nobody to hand an exception to; anything unforeseen (out of
    // memory, a file-system exception) still ends the job with its one failure.
    Outcome<Aftercare> finished = [&]() -> Outcome<Aftercare> {
        try {
            return run_job_steps(job, report, options);
        } catch (const std::exception& e) {
            return Failure{e.what()};
        }
    }();
    if (!finished) {
        report.failed(finished.failure());
        return;
    }
    report.progress(Stage::Done, 100);
    finished->finish();
}

void run_install_job(const InstallJob& job, EventSink& events, const InstallOptions& options) {
    EventReport report(job.gameId, events);
    run_install_job(job, report, options);
}

}  // namespace orv::install
