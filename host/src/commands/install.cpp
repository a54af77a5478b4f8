// The install runs and their download queue (install/install_runs.hpp):
// - install_game adds a run to the queue; it reports through page events
//   (install/install_job.hpp); a second run of a game already in the queue is
//   refused. An optional `record` comes back with the run's "done" event, so the
//   page can store it also for a run that an earlier launcher started;
// - cancel_install, install_status, install_queue and get_download_settings only
//   look at the table of runs under its lock, so they answer at once even while
//   other commands wait their turn;
// - pause_install, resume_install, move_install and set_download_limit change the
//   queue (and write it) in the order the page asked;
// - get_archive_sizes reads an archive's directory from its end on the server, for
//   the install dialog's sizes when the catalogue does not give them;
// - get_download_cache measures the partial archives on the disk, for the downloads
//   panel.
#include <chrono>
#include <optional>

#include "commands/commands.hpp"
#include "download/partial_archive.hpp"
#include "messages.hpp"
#include "unpack/space_needed.hpp"
#include "update/remote_directory.hpp"

namespace orv {
namespace {

using nlohmann::json;

CommandResult install_game(const json& args, CommandContext& ctx) {
    install::InstallJob job;
    job.gameId = game_id_arg(args);
    job.downloadUrl = args.at("downloadUrl").get<std::string>();
    job.installPath = args.at("installPath").get<std::string>();
    job.createShortcut = args.at("createShortcut").get<bool>();
    job.gameTitle = args.at("gameTitle").get<std::string>();
    json record = args.value("record", json());
    if (!record.is_null() && !record.is_object()) return CommandResult::failure("record: expected an object");
    // The event sink lives as long as the table of runs; the run owns a copy of
    // everything else.
    if (!ctx.installs.start(std::move(job), ctx.events, {}, std::move(record)))
        return CommandResult::failure(messages::kInstallRunning);
    return CommandResult::success();
}

CommandResult install_queue(const json&, CommandContext& ctx) { return CommandResult::success(ctx.installs.queue()); }

CommandResult pause_install(const json& args, CommandContext& ctx) {
    return CommandResult::success(ctx.installs.pause(game_id_arg(args)));
}

CommandResult resume_install(const json& args, CommandContext& ctx) {
    return CommandResult::success(ctx.installs.resume(game_id_arg(args)));
}

// A non-negative whole number of `args[key]`, else nothing.
std::optional<std::uint64_t> count_arg(const json& args, const char* key) {
    const auto it = args.find(key);
    if (it == args.end() || !it->is_number_integer() || *it < 0) return std::nullopt;
    return it->get<std::uint64_t>();
}

CommandResult move_install(const json& args, CommandContext& ctx) {
    const auto position = count_arg(args, "position");
    if (!position) return CommandResult::failure("position: expected a whole number from 0");
    return CommandResult::success(ctx.installs.move(game_id_arg(args), static_cast<std::size_t>(*position)));
}

CommandResult set_download_limit(const json& args, CommandContext& ctx) {
    const auto limit = count_arg(args, "bytesPerSecond");
    if (!limit) return CommandResult::failure("bytesPerSecond: expected a whole number from 0");
    return CommandResult::success(ctx.installs.set_download_limit(*limit));
}

CommandResult get_download_settings(const json&, CommandContext& ctx) {
    return CommandResult::success(json{{"bytesPerSecond", ctx.installs.download_limit()}});
}

// {bytes}: what the downloads folder in the cache holds (partial archives and the
// files beside them), 0 when it is missing.
CommandResult get_download_cache(const json&, CommandContext&) {
    return CommandResult::success(
        json{{"bytes", install::partial_files::total_bytes(install::PartialArchive::downloads_path())}});
}

CommandResult cancel_install(const json& args, CommandContext& ctx) {
    return CommandResult::success(ctx.installs.cancel(game_id_arg(args)));
}

CommandResult install_status(const json& args, CommandContext& ctx) {
    return CommandResult::success(ctx.installs.status(game_id_arg(args)));
}

// How long get_archive_sizes waits for the server to answer or to go on sending; the
// whole command also ends at the context's archiveSizesLimit, since a server that
// sends a byte now and then never stalls.
constexpr std::chrono::seconds kArchiveSizesWait{15};
// The HTTP library ends a request at the deadline by a clock of its own, which may
// run a hair ahead of this one: a failure this close to the deadline is the deadline.
constexpr std::chrono::milliseconds kDeadlineSlack{50};

// {downloadSize, installSize} of the archive at downloadUrl: its bytes, and the bytes
// its files take once unpacked into an empty folder. Null when the server cannot tell
// without the whole download (no ranges, a failure, no ZIP archive); a failure when
// it did not finish telling in time.
CommandResult get_archive_sizes(const json& args, CommandContext& ctx) {
    install::DownloadOptions options;
    options.wait = kArchiveSizesWait;
    options.ranges_deadline = std::chrono::steady_clock::now() + ctx.archiveSizesLimit;
    const auto remote = install::read_remote_directory(args.at("downloadUrl").get<std::string>(), options);
    if (remote.kind != install::RemoteDirectory::Kind::Read) {
        if (std::chrono::steady_clock::now() + kDeadlineSlack >= *options.ranges_deadline)
            return CommandResult::failure(messages::kServerTooSlow);
        return CommandResult::success();
    }
    return CommandResult::success(
        json{{"downloadSize", remote.version.size}, {"installSize", install::unpacked_size(remote.directory)}});
}

}  // namespace

void register_install_commands(CommandTable& table) {
    table.add({"install_game",
               Lane::Ordered,
               {{"gameId", ArgType::GameId},
                {"downloadUrl", ArgType::Text},
                {"installPath", ArgType::Text},
                {"createShortcut", ArgType::Boolean},
                {"gameTitle", ArgType::Text}},
               install_game});
    table.add({"cancel_install", Lane::Immediate, {{"gameId", ArgType::GameId}}, cancel_install});
    table.add({"install_status", Lane::Immediate, {{"gameId", ArgType::GameId}}, install_status});
    table.add({"install_queue", Lane::Immediate, {}, install_queue});
    table.add({"pause_install", Lane::Ordered, {{"gameId", ArgType::GameId}}, pause_install});
    table.add({"resume_install", Lane::Ordered, {{"gameId", ArgType::GameId}}, resume_install});
    table.add({"move_install", Lane::Ordered, {{"gameId", ArgType::GameId}}, move_install});
    table.add({"set_download_limit", Lane::Ordered, {}, set_download_limit});
    table.add({"get_download_settings", Lane::Immediate, {}, get_download_settings});
    table.add({"get_archive_sizes", Lane::Concurrent, {{"downloadUrl", ArgType::Text}}, get_archive_sizes});
    table.add({"get_download_cache", Lane::Concurrent, {}, get_download_cache});
}

}  // namespace orv
