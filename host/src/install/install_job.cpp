#include "install/install_job.hpp"

#include <nlohmann/json.hpp>

#include "install/archive_source.hpp"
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

void error(EventSink& events, const std::string& text) { events.emit("install_error", text); }

void run_job_steps(const InstallJob& job, EventSink& events, const DownloadLimits& limits) {
    progress(events, job.gameId, "downloading", 0);
    const std::filesystem::path archive = temporary_archive_path(job.gameId);

    if (auto failure = download_archive(job.downloadUrl, archive, limits, [&](int percent) {
            progress(events, job.gameId, "downloading", percent);
        })) {
        error(events, *failure);
        return;
    }

    std::error_code ec;
    const auto size = std::filesystem::file_size(archive, ec);
    if (ec || size == 0) {
        error(events, "Файл скачался пустым. Проверьте ссылку.");
        std::filesystem::remove(archive, ec);
        return;
    }

    progress(events, job.gameId, "extracting", 99);

    const std::filesystem::path dest = platform::path_from_page(job.installPath);
    std::filesystem::create_directories(dest, ec);
    if (ec) {
        error(events, platform::system_error_text(ec));
        return;
    }

    {
        FileArchiveSource source(archive);
        if (!source.is_open()) {
            error(events, platform::system_error_text(source.error_code()));
            return;
        }
        try {
            const auto entries = read_central_directory(source);
            if (auto failure = unpack_archive(source, entries, dest)) {
                error(events, *failure);
                return;
            }
        } catch (const ZipError& e) {
            error(events, e.what());
            return;
        }
    }
    std::filesystem::remove(archive, ec);

    if (job.createShortcut) create_desktop_shortcut(dest, job.gameTitle);

    progress(events, job.gameId, "done", 100);
}

}  // namespace

std::filesystem::path temporary_archive_path(std::uint32_t game_id) {
    return platform::temp_dir() / ("vidadavevuz_game_" + std::to_string(game_id) + ".zip");
}

void run_install_job(const InstallJob& job, EventSink& events, const DownloadLimits& limits) {
    // The job's thread has nobody to hand an exception to; anything unforeseen (out of
    // memory, a file-system exception) still ends the job with its one error event.
    try {
        run_job_steps(job, events, limits);
    } catch (const std::exception& e) {
        error(events, e.what());
    }
}

}  // namespace orv::install
