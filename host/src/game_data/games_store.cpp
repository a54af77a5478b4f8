#include "game_data/games_store.hpp"

#include <cstdint>
#include <fstream>
#include <iterator>

#include "app_identity.hpp"
#include "base/damaged_copy.hpp"
#include "platform/file.hpp"
#include "platform/path_text.hpp"
#include "test_hooks.hpp"
#include "utf8_text.hpp"

namespace orv {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

Failure disk_failure(int err) { return {platform::system_error_text(err), FailureKind::Disk}; }
Failure disk_failure(const std::error_code& ec) { return {platform::system_error_text(ec), FailureKind::Disk}; }

// The file's whole text for load(): nothing when it cannot be read.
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

// Writes the store (its flush to the disk left to the caller); a damaged file's text
// is first kept under a name of its own, and
// once the store is rewritten the page hears of that copy ("games_data_damaged",
// { "copy": its full path }). A rewrite that fails takes its copy back: the damaged
// file is still there, and the next rewrite copies it again.
Outcome<> write_store(const fs::path& file, const Store& store, EventSink& events) {
    std::optional<fs::path> copy;
    if (store.damagedText) {
        copy = damaged_copy_name(file);
        if (auto ec = platform::write_file_atomically(*copy, *store.damagedText)) return disk_failure(ec);
    }
    if (auto ec = platform::write_file_atomically(file, writing_form(store.value), platform::FileAccess::Usual,
                                                  platform::Durability::InPlace)) {
        std::error_code ignored;
        if (copy) fs::remove(*copy, ignored);
        return disk_failure(ec);
    }
    if (copy) events.emit("games_data_damaged", json{{"copy", platform::utf8_of(*copy)}});
    return {};
}

}  // namespace

fs::path GamesStore::file() {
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

std::optional<std::string> GamesStore::load() {
    std::lock_guard lock(mutex_);
    auto text = read_file(file());
    if (!text || !is_utf8(*text)) return std::nullopt;
    return text;
}

Outcome<> GamesStore::save(std::uint32_t game_id, json record, EventSink& events) {
    std::lock_guard lock(mutex_);
    const auto path = file();
    std::optional<std::string> text;
    if (int err = read_for_rewrite(path, text)) return disk_failure(err);
    Store store = parse_store(text);
    // null, and any other top level that is not an object, starts an empty store;
    // the old text is kept in the damaged file's copy.
    if (!store.value.is_object()) store.value = json::object();
    store.value[std::to_string(game_id)] = std::move(record);
    auto written = write_store(path, store, events);
    if (written) flush_later_locked(path);
    return written;
}

Outcome<> GamesStore::remove(std::uint32_t game_id, EventSink& events) {
    std::lock_guard lock(mutex_);
    const auto path = file();
    std::optional<std::string> text;
    if (int err = read_for_rewrite(path, text)) return disk_failure(err);
    Store store = parse_store(text);
    if (store.value.is_object()) store.value.erase(std::to_string(game_id));
    auto written = write_store(path, store, events);
    if (written) flush_later_locked(path);
    return written;
}

GamesStore::~GamesStore() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    if (flusher_.joinable()) flusher_.join();
}

void GamesStore::flush_later_locked(const fs::path& path) {
    unflushed_ = path;
    ++written_;
    if (!flusher_.joinable()) {
        try {
            flusher_ = std::thread([this] { flush_pending(); });
        } catch (...) {
            flushed_ = written_;  // no thread: the file stays in place, unflushed
            unflushed_.reset();
            return;
        }
    }
    changed_.notify_all();
}

void GamesStore::flush_pending() {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return stopping_ || unflushed_; });
        if (!unflushed_) return;
        const fs::path path = std::move(*unflushed_);
        unflushed_.reset();
        const std::uint64_t written = written_;
        lock.unlock();
        test_hooks::deferred_flush_starts();
        (void)platform::flush_file(path);
        lock.lock();
        flushed_ = written;
        changed_.notify_all();
    }
}

void GamesStore::flush() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return flushed_ >= written_; });
}

}  // namespace orv
