#include "install/install_job.hpp"

#include <nlohmann/json.hpp>

#include "install/archive_download.hpp"
#include "install/archive_source.hpp"
#include "install/partial_archive.hpp"
#include "install/shortcut.hpp"
#include "install/unpack.hpp"
#include "install/zip_reader.hpp"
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
                                       const InstallOptions& options) {
    FileArchiveSource source(archive.path());
    if (!source.is_open()) return platform::system_error_text(source.error_code());
    try {
        const auto entries = read_central_directory(source);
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

std::optional<std::string> run_job_steps(const InstallJob& job, EventSink& events, const InstallOptions& options) {
    progress(events, job.gameId, "downloading", 0);

    std::string folder_error;
    const auto downloads = PartialArchive::downloads_dir(folder_error);
    if (!downloads) return folder_error;
    PartialArchive archive(*downloads, job.gameId);

    if (auto failure = download_archive(job.downloadUrl, archive, options, [&](int percent) {
            progress(events, job.gameId, "downloading", percent);
        }))
        return failure;
    if (cancelled(options)) return std::string(kCancelledText);

    std::error_code ec;
    const auto size = std::filesystem::file_size(archive.path(), ec);
    if (ec || size == 0) {
        archive.discard();
        return std::string("Файл скачался пустым. Проверьте ссылку.");
    }

    progress(events, job.gameId, "extracting", 99);

    const std::filesystem::path dest = platform::path_from_page(job.installPath);
    if (auto failure = unpack_step(archive, dest, options)) return failure;
    // Everything is unpacked: from here on the run finishes whatever a cancel says.
    if (options.cancel && !options.cancel->commit()) return std::string(kCancelledText);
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
