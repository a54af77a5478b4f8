#include "download/partial_archive.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string_view>

#include "app_identity.hpp"
#include "messages.hpp"
#include "platform/platform.hpp"

namespace orv::install {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kFilePrefix = "vidadavevuz_game_";

Failure create_failure(int err) { return {messages::cannot_create_file(err), FailureKind::Disk}; }

Failure link_refused(const fs::path& p) { return {messages::link_instead_of_file(p.string()), FailureKind::Disk}; }

bool is_link(const fs::path& p) {
    std::error_code ec;
    return fs::is_symlink(fs::symlink_status(p, ec));
}

bool is_plain_file(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(fs::symlink_status(p, ec));
}

// The record's text, read only from a plain file (a link there is ignored).
std::optional<std::string> read_record(const fs::path& p) {
    if (!is_plain_file(p)) return std::nullopt;
    platform::File file;
    std::uint64_t size = 0;
    if (file.open(p, platform::File::Open::Read) || file.size(size) || size > 64 * 1024) return std::nullopt;
    std::string text(static_cast<std::size_t>(size), '\0');
    std::size_t got = 0;
    if (file.read_at(0, text.data(), text.size(), got) || got != text.size()) return std::nullopt;
    return text;
}

}  // namespace

fs::path PartialArchive::downloads_path() {
    const fs::path base = platform::cache_dir().value_or(platform::temp_dir());
    return base / kAppIdentifier / "downloads";
}

Outcome<fs::path> PartialArchive::downloads_dir() {
    const fs::path downloads = downloads_path();
    const fs::path app = downloads.parent_path();
    for (const fs::path& dir : {app, downloads}) {
        if (auto ec = platform::create_private_dir(dir)) return create_failure(ec.value());
    }
    return downloads;
}

PartialArchive::PartialArchive(const fs::path& dir, std::uint32_t game_id)
    : path_(dir / (std::string(kFilePrefix) + std::to_string(game_id) + ".zip")),
      record_path_(dir / (std::string(kFilePrefix) + std::to_string(game_id) + ".json")) {}

std::uint64_t PartialArchive::resumable_bytes(const std::string& url) {
    version_ = {};
    const auto text = read_record(record_path_);
    if (!text) return 0;
    const auto record = nlohmann::json::parse(*text, nullptr, false);
    if (!record.is_object()) return 0;
    ArchiveVersion kept{record.value("url", ""), record.value("etag", ""), record.value("lastModified", "")};
    if (kept.url != url || kept.if_range().empty() || !is_plain_file(path_)) return 0;
    std::error_code ec;
    const auto size = fs::file_size(path_, ec);
    if (ec) return 0;
    version_ = std::move(kept);
    return size;
}

Outcome<> PartialArchive::open_for_writing() {
    if (file_.is_open()) return {};
    if (is_link(path_)) return link_refused(path_);
    // A new file is created exclusively; an existing one is opened without following a
    // link, so a link slipped in between is refused as well.
    int err = file_.open(path_, platform::File::Open::CreateNew);
    std::error_code ec;
    if (err && fs::exists(fs::symlink_status(path_, ec))) err = file_.open(path_, platform::File::Open::ReadWrite);
    if (err) return is_link(path_) ? link_refused(path_) : create_failure(err);
    return {};
}

Outcome<> PartialArchive::restart(const ArchiveVersion& version) {
    // The old record goes first: whatever happens next, no record ever describes bytes
    // of another version.
    std::error_code ec;
    fs::remove(record_path_, ec);
    version_ = {};
    if (auto opened = open_for_writing(); !opened) return opened;
    if (int err = file_.truncate(0)) return create_failure(err);
    version_ = version;
    if (version.if_range().empty()) return {};  // nothing to resume by
    const nlohmann::json record = {
        {"url", version.url}, {"etag", version.etag}, {"lastModified", version.last_modified}};
    // A record that cannot be written only costs a later resume.
    platform::write_file_atomically(record_path_, record.dump());
    return {};
}

Outcome<> PartialArchive::resume(std::uint64_t offset) {
    if (auto opened = open_for_writing(); !opened) return opened;
    if (int err = file_.truncate(offset)) return create_failure(err);
    return {};
}

void PartialArchive::forget() {
    std::error_code ec;
    fs::remove(record_path_, ec);
    version_ = {};
}

void PartialArchive::discard() {
    file_.close();
    forget();
    std::error_code ec;
    fs::remove(path_, ec);
}

platform::File PartialArchive::discard_later() {
    platform::File held = std::move(file_);
    if (!held.is_open() && held.open(path_, platform::File::Open::Read)) held.close();
    if (held.is_open()) {
        // Windows keeps the name of a deleted file until its last handle closes: the
        // file first moves out of the way of a new run of the game.
        fs::path aside = path_;
        aside += ".discarded";
        std::error_code ec;
        fs::rename(path_, aside, ec);
        fs::remove(ec ? path_ : aside, ec);
    }
    discard();
    return held;
}

namespace partial_files {

std::optional<std::uint32_t> owner(const std::string& name) {
    if (name.compare(0, kFilePrefix.size(), kFilePrefix) != 0) return std::nullopt;
    const std::size_t digits = kFilePrefix.size();
    const std::size_t dot = name.find('.', digits);
    if (dot == std::string::npos || dot == digits || dot - digits > 10) return std::nullopt;
    std::uint64_t id = 0;
    for (std::size_t i = digits; i < dot; ++i) {
        if (name[i] < '0' || name[i] > '9') return std::nullopt;
        id = id * 10 + static_cast<std::uint64_t>(name[i] - '0');
    }
    if (id > 0xFFFFFFFFu || std::to_string(id) != name.substr(digits, dot - digits)) return std::nullopt;
    return static_cast<std::uint32_t>(id);
}

std::vector<std::uint32_t> games(const fs::path& dir) {
    std::vector<std::uint32_t> out;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const auto id = owner(it->path().filename().string());
        if (id && std::find(out.begin(), out.end(), *id) == out.end()) out.push_back(*id);
    }
    return out;
}

std::vector<platform::File> discard(const fs::path& dir, std::uint32_t game_id) {
    std::vector<fs::path> names;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        if (owner(it->path().filename().string()) == game_id) names.push_back(it->path());
    }
    std::vector<platform::File> held;
    for (const fs::path& name : names) {
        platform::File file;
        if (is_plain_file(name) && !file.open(name, platform::File::Open::Read)) {
            // As in discard_later(): Windows keeps a deleted name while a handle is open,
            // so the file first moves out of the way of a new run of the game.
            fs::path aside = name;
            aside += ".discarded";
            std::error_code moved;
            fs::rename(name, aside, moved);
            fs::remove(moved ? name : aside, ec);
            held.push_back(std::move(file));
        } else {
            fs::remove(name, ec);  // a link goes as a link
        }
    }
    return held;
}

std::uint64_t total_bytes(const fs::path& dir) {
    std::uint64_t total = 0;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        if (!is_plain_file(it->path())) continue;
        std::error_code size_ec;
        const auto size = fs::file_size(it->path(), size_ec);
        if (!size_ec) total += size;
    }
    return total;
}

}  // namespace partial_files

}  // namespace orv::install
