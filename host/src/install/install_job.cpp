#include "install/install_job.hpp"

#include <nlohmann/json.hpp>

#include "download/archive_download.hpp"
#include "zip/archive_source.hpp"
#include "update/delta_update.hpp"
#include "update/manifest.hpp"
#include "unpack/overlapped_unpack.hpp"
#include "download/partial_archive.hpp"
#include "shortcut/shortcut.hpp"
#include "unpack/unpack.hpp"
#include "zip/reader.hpp"
#include "platform/platform.hpp"

namespace orv::install {
namespace {

void progress(EventSink& events, std::uint32_t game_id, const char* stage, int percent) {
    nlohmann::json payload = nlohmann::json::object();
    payload["game_id"] = game_id;
    payload["stage"] = stage;
    payload["percent"] = percent;
    events.emit("install_progress", std::move(payload));
}

void fail(EventSink& events, std::uint32_t game_id, const std::string& text) {
    events.emit("install_error", text);
    events.emit("install_failed", nlohmann::json{{"game_id", game_id}, {"message", text}});
}

bool cancelled(const InstallOptions& options) { return options.cancel && options.cancel->cancelled(); }

// Reads the downloaded archive and unpacks it into dest; the player's message on failure.
std::optional<std::string> unpack_step(PartialArchive& archive, const std::filesystem::path& dest,
                                       const InstallOptions& options, std::vector<ZipEntry>& entries,
                                       OverlappedUnpack& overlap) {
    FileArchiveSource source(archive.path());
    if (!source.is_open()) return platform::system_error_text(source.error_code());
    try {
        entries = read_central_directory(source);
        // What was unpacked while the archive arrived must match its directory.
        const StreamingUnpack::Check streamed = overlap.conclude(entries);
        if (cancelled(options)) return std::string(kCancelledText);
        if (streamed.verdict == StreamingUnpack::Check::Verdict::Failed) {
            archive.forget();  // the next run fetches the archive anew
            return streamed.message;
        }
        if (streamed.verdict == StreamingUnpack::Check::Verdict::Complete) return std::nullopt;

        // Checked before the install folder is touched: a full disk leaves it as it was.
        if (auto shortage = check_unpack_space(entries, dest, options.free_space)) return shortage;
        if (cancelled(options)) return std::string(kCancelledText);

        std::error_code ec;
        std::filesystem::create_directories(dest, ec);
        if (ec) return platform::system_error_text(ec);

        auto failure = unpack_archive(source, entries, dest, options.cancel ? &options.cancel->flag() : nullptr);
        if (cancelled(options)) return std::string(kCancelledText);
        if (failure) archive.forget();  // the next run fetches the archive anew
        return failure;
    } catch (const ZipError& e) {
        archive.forget();
        return std::string(e.what());
    }
}

// Keeps the record of what the folder now holds. Without it (no per-user data folder,
// a full disk) an older record must not stay behind to describe other files.
void record_installed_files(const std::vector<ZipEntry>& directory, const std::filesystem::path& dest,
                            ArchiveIdentity archive) {
    if (save_manifest(manifest_from_directory(directory, dest, std::move(archive)))) remove_manifest(dest);
}

// An update or repair of a folder that has a manifest, fetching only what differs.
// Nothing when the server cannot serve ranges of the archive and the whole download
// has to run instead; else the job's result.
std::optional<std::optional<std::string>> try_delta_update(const InstallJob& job, EventSink& events,
                                                           const InstallOptions& options,
                                                           const PartialArchive& archive,
                                                           const std::filesystem::path& dest) {
    // A folder that is gone has nothing to keep: the whole download unpacks while it arrives.
    std::error_code ec;
    if (!std::filesystem::is_directory(dest, ec)) return std::nullopt;
    const ManifestLookup lookup = load_manifest(dest);
    if (lookup.state != ManifestLookup::State::Present) return std::nullopt;
    std::filesystem::path work_file = archive.path();
    work_file.replace_extension(".parts");
    DeltaEvents delta_events;
    delta_events.downloading = [&](int percent) { progress(events, job.gameId, "downloading", percent); };
    delta_events.extracting = [&] { progress(events, job.gameId, "extracting", 99); };
    DeltaResult result = update_from_ranges(job.downloadUrl, dest, lookup.manifest, work_file, options, delta_events);
    switch (result.kind) {
        case DeltaResult::Kind::FullDownload: return std::nullopt;
        case DeltaResult::Kind::Failed: return std::optional<std::string>(std::move(result.message));
        case DeltaResult::Kind::Installed: break;
    }
    if (options.cancel && !options.cancel->commit()) return std::optional<std::string>(kCancelledText);
    record_installed_files(result.directory, dest, std::move(result.archive));
    return std::optional<std::string>();
}

std::optional<std::string> run_job_steps(const InstallJob& job, EventSink& events, const InstallOptions& options) {
    progress(events, job.gameId, "downloading", 0);

    std::string folder_error;
    const auto downloads = PartialArchive::downloads_dir(folder_error);
    if (!downloads) return folder_error;
    PartialArchive archive(*downloads, job.gameId);
    const std::filesystem::path dest = platform::path_from_page(job.installPath);

    if (auto delta = try_delta_update(job, events, options, archive, dest)) {
        if (!*delta && job.createShortcut) create_desktop_shortcut(dest, job.gameTitle);
        return *delta;
    }

    OverlappedUnpack overlap(archive.path(), dest, options.free_space,
                             options.cancel ? &options.cancel->flag() : nullptr);
    if (auto failure = download_archive(
            job.downloadUrl, archive, options,
            [&](int percent) { progress(events, job.gameId, "downloading", percent); }, &overlap)) {
        overlap.stop();
        return failure;
    }
    if (cancelled(options)) {
        overlap.stop();
        return std::string(kCancelledText);
    }

    std::error_code ec;
    const auto size = std::filesystem::file_size(archive.path(), ec);
    if (ec || size == 0) {
        overlap.stop();
        archive.discard();
        return std::string("Файл скачался пустым. Проверьте ссылку.");
    }

    progress(events, job.gameId, "extracting", 99);

    std::vector<ZipEntry> entries;
    if (auto failure = unpack_step(archive, dest, options, entries, overlap)) return failure;
    // Everything is unpacked: from here on the run finishes whatever a cancel says.
    if (options.cancel && !options.cancel->commit()) return std::string(kCancelledText);
    const ArchiveValidator& validator = archive.validator();
    record_installed_files(entries, dest, {job.downloadUrl, validator.etag, validator.last_modified, size});
    archive.discard();

    if (job.createShortcut) create_desktop_shortcut(dest, job.gameTitle);
    return std::nullopt;
}

}  // namespace

void run_install_job(const InstallJob& job, EventSink& events, const InstallOptions& options) {
    std::optional<std::string> failure;
    // The job's thread has nobody to hand an exception to; anything unforeseen (out of
    // memory, a file-system exception) still ends the job with its one error event.
    try {
        failure = run_job_steps(job, events, options);
    } catch (const std::exception& e) {
        failure = e.what();
    }
    if (failure) fail(events, job.gameId, *failure);
    else progress(events, job.gameId, "done", 100);
}

}  // namespace orv::install
