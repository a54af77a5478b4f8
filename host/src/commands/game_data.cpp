// The page's install records in games.json: load_games_data, save_game_data and
// delete_game_data. The page owns the records' content; the host only stores it.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>

#include "app_identity.hpp"
#include "commands/commands.hpp"
#include "platform/platform.hpp"
#include "utf8_text.hpp"

namespace orv {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// games.json in the application's data folder, which is created (with parents)
// first. A folder that cannot be created shows up as a failed read or write.
fs::path games_file() {
    fs::path dir;
    std::error_code ec;
    if (auto roaming = platform::roaming_data_dir()) {
        dir = *roaming / kAppIdentifier;
        fs::create_directories(dir, ec);
    } else {
        dir = fs::current_path(ec);
    }
    return dir / "games.json";
}

std::optional<std::string> read_file(const fs::path& file) {
    std::error_code ec;
    if (fs::is_directory(file, ec)) return std::nullopt;
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return text;
}

struct Store {
    json value = json::object();
    // The file's text when it was unreadable as JSON or not an object: it is kept
    // as games.json.bak before a rewrite replaces it.
    std::optional<std::string> damagedText;
};

Store read_store(const fs::path& file) {
    Store store;
    auto text = read_file(file);
    if (!text) return store;
    if (text->starts_with(kByteOrderMark)) {  // the reader would skip it silently
        store.damagedText = *text;
        return store;
    }
    try {
        store.value = json::parse(*text);
    } catch (const json::parse_error&) {
        store.value = json::object();
        store.damagedText = *text;
        return store;
    }
    if (!store.value.is_object()) store.damagedText = *text;
    return store;
}

// Indented by two spaces, members in byte order of their keys (the object type is
// an ordered map), UTF-8 written as is, no newline at the end.
std::string writing_form(const json& value) { return value.dump(2); }

CommandResult write_store(const fs::path& file, const Store& store) {
    if (store.damagedText) {
        auto backup = file;
        backup += ".bak";
        if (auto ec = platform::write_file_atomically(backup, *store.damagedText))
            return CommandResult::failure(platform::system_error_text(ec));
    }
    if (auto ec = platform::write_file_atomically(file, writing_form(store.value)))
        return CommandResult::failure(platform::system_error_text(ec));
    return CommandResult::success();
}

// Commands of this store may run on any thread; each read-modify-write of the file
// holds the context's lock so that two changes never interleave.
CommandResult load_games_data(const json&, CommandContext& ctx) {
    std::lock_guard lock(ctx.gamesFileMutex);
    auto text = read_file(games_file());
    if (!text || !is_utf8(*text)) return CommandResult::success("{}");
    return CommandResult::success(*text);
}

CommandResult save_game_data(const json& args, CommandContext& ctx) {
    json record;
    try {
        record = json::parse(args.at("data").get_ref<const std::string&>());
    } catch (const json::parse_error& e) {
        return CommandResult::failure(e.what());
    }
    std::lock_guard lock(ctx.gamesFileMutex);
    const auto file = games_file();
    Store store = read_store(file);
    // null, and any other top level that is not an object, starts an empty store;
    // the old text is kept as the backup.
    if (!store.value.is_object()) store.value = json::object();
    store.value[std::to_string(game_id_arg(args))] = std::move(record);
    return write_store(file, store);
}

CommandResult delete_game_data(const json& args, CommandContext& ctx) {
    std::lock_guard lock(ctx.gamesFileMutex);
    const auto file = games_file();
    Store store = read_store(file);
    if (store.value.is_object()) store.value.erase(std::to_string(game_id_arg(args)));
    return write_store(file, store);
}

}  // namespace

void register_game_data_commands(CommandTable& table) {
    table.add({"load_games_data", Lane::Ordered, {}, load_games_data});
    table.add({"save_game_data", Lane::Ordered, {{"gameId", ArgType::GameId}, {"data", ArgType::Text}},
               save_game_data});
    table.add({"delete_game_data", Lane::Ordered, {{"gameId", ArgType::GameId}}, delete_game_data});
}

}  // namespace orv
