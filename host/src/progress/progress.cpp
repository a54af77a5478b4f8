#include "progress/progress.hpp"

#include "platform/platform.hpp"

namespace orv::progress {
namespace {

TrackerOptions with_file(TrackerOptions options, const std::optional<std::filesystem::path>& folder) {
    if (folder) options.file = *folder / "playtime.json";
    return options;
}

LedgerOptions with_file(LedgerOptions options, const std::optional<std::filesystem::path>& folder) {
    if (folder) options.file = *folder / "achievements.json";
    return options;
}

const std::optional<std::filesystem::path>& made(const std::optional<std::filesystem::path>& folder) {
    std::error_code ec;
    if (folder) std::filesystem::create_directories(*folder, ec);  // a failure shows as failed writes
    return folder;
}

}  // namespace

Progress::Progress(EventSink& events, ProgressOptions options)
    : achievements(saver, with_file(std::move(options.achievements), made(options.folder))),
      playtime(events, saver, with_file(std::move(options.playtime), options.folder)) {}

Player current_player(const AuthState& auth) {
    if (auto session = auth.session.get()) return session->username;
    return std::nullopt;
}

}  // namespace orv::progress
