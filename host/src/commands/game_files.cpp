// The page's commands on installed games: is_game_installed, launch_game (which
// also starts counting the game's time),
// uninstall_game, get_available_disks, get_disk_space (those disks with their free
// space), and verify_game, which checks an installed game's files against the manifest its
// install left. Paths arrive in the page's Windows form.
#include <filesystem>
#include <string>

#include "commands/commands.hpp"
#include "commands/game_records.hpp"
#include "messages.hpp"
#include "update/manifest.hpp"
#include "update/verify.hpp"
#include "utf8_text.hpp"
#include "platform/game_process.hpp"
#include "platform/platform.hpp"
#include "progress/progress.hpp"

namespace orv {
namespace {

using nlohmann::json;

const std::string& text_arg(const json& args, const char* key) {
    return args.at(key).get_ref<const std::string&>();
}

CommandResult is_game_installed(const json& args, CommandContext&) {
    // Follows links: a broken link is not an installed game.
    std::error_code ec;
    bool present = std::filesystem::exists(platform::path_from_page(text_arg(args, "path")), ec);
    return CommandResult::success(present);
}

// The folder whose processes belong to a started game: the install folder of its
// record, else the executable's own folder.
std::filesystem::path game_folder(const std::optional<GameRecord>& record, const std::filesystem::path& program) {
    if (record) {
        const json installPath = record->record.value("installPath", json());
        if (installPath.is_string() && !installPath.get_ref<const std::string&>().empty())
            return platform::path_from_page(installPath.get_ref<const std::string&>());
    }
    std::error_code ec;
    return std::filesystem::absolute(program, ec).parent_path();
}

// Starts the game and, when it is known which game it is (the page's gameId, else
// the record whose executable is `path`), counts its time from now on. Nothing here
// waits for the disk: the session is written on the progress store's thread.
CommandResult launch_game(const json& args, CommandContext& ctx) {
    const std::string& path = text_arg(args, "path");
    if (path.empty()) return CommandResult::failure(messages::kPathMissing);
    const auto program = platform::path_from_page(path);
    platform::ProcessIdentity process;
    if (int err = platform::start_detached(program, process)) return CommandResult::failure(messages::launch_failed(err));
    if (ctx.progress) {
        const auto gameId = optional_game_id_arg(args);
        const auto record = find_game_record(ctx.games, gameId, path);
        if (gameId || record)
            ctx.progress->playtime.started(gameId ? *gameId : record->gameId, progress::current_player(ctx.auth),
                                           process, game_folder(record, program));
    }
    return CommandResult::success(messages::launched(path));
}

CommandResult uninstall_game(const json& args, CommandContext&) {
    const auto folder = platform::path_from_page(text_arg(args, "installPath"));
    if (auto ec = platform::remove_tree(folder)) return CommandResult::failure(platform::system_error_text(ec));
    install::remove_manifest(folder);  // the record of the game's files goes with them
    return CommandResult::success();
}

CommandResult get_available_disks(const json&, CommandContext&) {
    return CommandResult::success(platform::available_disks());
}

// Each disk get_available_disks names, with the bytes this user may still write there:
// {disk, freeBytes}, freeBytes null when the system cannot tell.
CommandResult get_disk_space(const json&, CommandContext&) {
    json disks = json::array();
    for (const std::string& disk : platform::available_disks()) {
        const auto free = platform::free_space(platform::path_from_page(disk + "/"));
        disks.push_back(json{{"disk", disk}, {"freeBytes", free ? json(*free) : json()}});
    }
    return CommandResult::success(std::move(disks));
}

// Paths from archives need not be UTF-8; the page gets them with such bytes replaced.
json displayable(const std::vector<std::string>& paths) {
    json list = json::array();
    for (const auto& path : paths) list.push_back(valid_utf8(path));
    return list;
}

CommandResult verify_game(const json& args, CommandContext&) {
    const auto& text = args.at("installPath").get_ref<const std::string&>();
    if (text.empty()) return CommandResult::failure(messages::kPathMissing);
    const auto folder = platform::path_from_page(text);
    const auto lookup = install::load_manifest(folder);
    switch (lookup.state) {
        case install::ManifestLookup::State::Absent:
            return CommandResult::failure(messages::kNoManifest);
        case install::ManifestLookup::State::Damaged:
            return CommandResult::failure(messages::kManifestDamaged);
        case install::ManifestLookup::State::Present: break;
    }
    const auto report = install::verify_installed_files(lookup.manifest, folder);
    json result = json::object();
    result["missing"] = displayable(report.missing);
    result["changed"] = displayable(report.changed);
    return CommandResult::success(std::move(result));
}

}  // namespace

void register_game_files_commands(CommandTable& table) {
    table.add({"is_game_installed", Lane::Ordered, {{"path", ArgType::Text}}, is_game_installed});
    table.add({"launch_game", Lane::Ordered, {{"path", ArgType::Text}, {"gameId", ArgType::GameId, true}}, launch_game});
    table.add({"uninstall_game", Lane::Concurrent, {{"installPath", ArgType::Text}}, uninstall_game});
    table.add({"get_available_disks", Lane::Ordered, {}, get_available_disks});
    // Reading free space may wait for a slow or network disk.
    table.add({"get_disk_space", Lane::Concurrent, {}, get_disk_space});
    table.add({"verify_game", Lane::Concurrent, {{"installPath", ArgType::Text}}, verify_game});
}

}  // namespace orv
