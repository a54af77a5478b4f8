// The page's install records in games.json: load_games_data, save_game_data and
// delete_game_data. The page owns the records' content; the host only stores it.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>

#include "app_identity.hpp"
#include "base/damaged_copy.hpp"
#include "commands/commands.hpp"
#include "commands/game_records.hpp"
#include "platform/file.hpp"
#include "platform/path_text.hpp"
#include "platform/platform.hpp"
#include "utf8_text.hpp"

namespace orv {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// The file's whole text for load_games_data: nothing when it cannot be read.
std::optional<std::string> read_file(const fs::path& file) {
    std::error_code ec;
    if (fs::is_directory(file, ec)) return std::nullopt;
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return text;
}

// The file's whole text for a rewrite into `out`, which stays empty when there is
// nothing at the file's name (nor at the end of a link there); else the system's
// error code when it cannot be read. A file that is there but cannot be read fails
// the rewrite, which would drop every record it holds.
int read_for_rewrite(const fs::path& file, std::optional<std::string>& out) {
    out.reset();
    platform::File in;
    if (int err = in.open(file, platform::File::Open::Read)) {
        std::error_code ec;
        return fs::status(file, ec).type() == fs::file_type::not_found ? 0 : err;
    }
    std::string text;
    char buffer[16384];
    for (std::uint64_t offset = 0;;) {
        std::size_t got = 0;
        if (int err = in.read_at(offset, buffer, sizeof buffer, got)) return err;
        text.append(buffer, got);
        offset += got;
        if (got < sizeof buffer) break;
    }
    out = std::move(text);
    return 0;
}

struct Store {
    json value = json::object();
    // The file's text when it was unreadable as JSON or not an object: a copy of it is
    // kept before a rewrite replaces it.
    std::optional<std::string> damagedText;
};

// The store in `text`, the whole of the file; an empty store when there is none.
Store parse_store(const std::optional<std::string>& file_text) {
    Store store;
    if (!file_text) return store;
    const std::string& text = *file_text;
    if (text.starts_with(kByteOrderMark)) {  // the reader would skip it silently
        store.damagedText = text;
        return store;
    }
    try {
        store.value = json::parse(text);
    } catch (const json::parse_error&) {
        store.value = json::object();
        store.damagedText = text;
        return store;
    }
    if (!store.value.is_object()) store.damagedText = text;
    return store;
}

// Indented by two spaces, members in byte order of their keys (the object type is
// an ordered map), UTF-8 written as is, no newline at the end.
std::string writing_form(const json& value) { return value.dump(2); }

// Writes the store; a damaged file's text is first kept under a name of its own, and
// once the store is rewritten the page hears of that copy ("games_data_damaged",
// { "copy": its full path }). A rewrite that fails takes its copy back: the damaged
// file is still there, and the next rewrite copies it again.
CommandResult write_store(const fs::path& file, const Store& store, EventSink& events) {
    std::optional<fs::path> copy;
    if (store.damagedText) {
        copy = damaged_copy_name(file);
        if (auto ec = platform::write_file_atomically(*copy, *store.damagedText))
            return CommandResult::failure(platform::system_error_text(ec));
    }
    if (auto ec = platform::write_file_atomically(file, writing_form(store.value))) {
        std::error_code ignored;
        if (copy) fs::remove(*copy, ignored);
        return CommandResult::failure(platform::system_error_text(ec));
    }
    if (copy) events.emit("games_data_damaged", json{{"copy", platform::utf8_of(*copy)}});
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
    std::optional<std::string> text;
    if (int err = read_for_rewrite(file, text)) return CommandResult::failure(platform::system_error_text(err));
    Store store = parse_store(text);
    // null, and any other top level that is not an object, starts an empty store;
    // the old text is kept in the damaged file's copy.
    if (!store.value.is_object()) store.value = json::object();
    store.value[std::to_string(game_id_arg(args))] = std::move(record);
    return write_store(file, store, ctx.events);
}

CommandResult delete_game_data(const json& args, CommandContext& ctx) {
    std::lock_guard lock(ctx.gamesFileMutex);
    const auto file = games_file();
    std::optional<std::string> text;
    if (int err = read_for_rewrite(file, text)) return CommandResult::failure(platform::system_error_text(err));
    Store store = parse_store(text);
    if (store.value.is_object()) store.value.erase(std::to_string(game_id_arg(args)));
    return write_store(file, store, ctx.events);
}

}  // namespace

void register_game_data_commands(CommandTable& table) {
    table.add({"load_games_data", Lane::Ordered, {}, load_games_data});
    table.add({"save_game_data", Lane::Ordered, {{"gameId", ArgType::GameId}, {"data", ArgType::Text}},
               save_game_data});
    table.add({"delete_game_data", Lane::Ordered, {{"gameId", ArgType::GameId}}, delete_game_data});
}

}  // namespace orv
