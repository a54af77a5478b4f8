/*
 * Builds, stores and reads back the JSON record of what an install folder should hold. The entries
 * of a ZIP directory become an InstallManifest, manifest_text turns that into JSON, and
 * save_manifest writes it to a file whose name is a hash of the folder's path. load_manifest goes
 * the other way and compares the path stored inside with the folder it was asked about. Saving,
 * loading and removing all get the file name from manifest_file_for, so they agree only while
 * normalisation and hash stay the same for all three.
 */
#include "update/manifest.hpp"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>

#include "app_identity.hpp"
#include "unpack/plan.hpp"
#include "platform/path_text.hpp"
#include "platform/platform.hpp"
#include "utf8_text.hpp"

namespace orv::install {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Written into each manifest and compared for equality on reading, so raising it makes
// load_manifest report the records already stored as Damaged.
constexpr int kFormat = 1;

// The high half of a byte comes first, in lower case: 0xE9 becomes "e9".
std::string to_hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Accepts just what to_hex writes: an odd length or any other character, upper-case "E9" included,
// gives nullopt. Empty input gives an empty text, not nullopt.
std::optional<std::string> from_hex(const std::string& hex) {
    if (hex.size() % 2) return std::nullopt;
    auto value = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    std::string out;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int hi = value(hex[i]), lo = value(hex[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out += static_cast<char>(hi * 16 + lo);
    }
    return out;
}

// Names in archives are bytes and need not be UTF-8, which JSON text must be: such a
// text is stored in hexadecimal under the key with "Hex" appended.
void put_text(json& object, const std::string& key, const std::string& bytes) {
    // dump() throws on a string that is not UTF-8, so raw bytes must not reach the document under
    // the plain key.
    if (is_utf8(bytes)) object[key] = bytes;
    else object[key + "Hex"] = to_hex(bytes);
}

// The plain key wins: if it is there but holds no string, the result is nullopt without a look at
// the "Hex" key. An empty string counts as present, so callers can tell it from a missing field.
std::optional<std::string> get_text(const json& object, const std::string& key) {
    if (auto it = object.find(key); it != object.end()) {
        if (!it->is_string()) return std::nullopt;
        return it->get<std::string>();
    }
    if (auto it = object.find(key + "Hex"); it != object.end() && it->is_string()) return from_hex(it->get<std::string>());
    return std::nullopt;
}

// The text that identifies a folder: the same folder always gives the same key.
std::string folder_key(const fs::path& normalised) { return path_key(normalised); }

// 64-bit FNV-1a: a short, stable file name; the path stored inside settles collisions.
std::string hash_name(const std::string& key) {
    // The unsigned product wraps modulo 2^64, as FNV-1a requires. A different hash would leave
    // manifests already on disk under names nobody looks up.
    std::uint64_t h = 14695981039346656037ull;
    for (unsigned char c : key) {
        h ^= c;
        h *= 1099511628211ull;
    }
    // Sixteen zero-padded hex digits and the terminating NUL.
    char out[17];
    std::snprintf(out, sizeof out, "%016llx", static_cast<unsigned long long>(h));
    return out;
}

}  // namespace

fs::path normalised_install_path(const fs::path& install_dir) {
    std::error_code ec;
    fs::path path = fs::absolute(install_dir, ec);
    if (ec) path = install_dir;
    path = path.lexically_normal();
    // lexically_normal keeps a trailing separator: "/games/foo/" has no filename, so its parent
    // "/games/foo" is taken and both spellings get one manifest. A bare root has no relative part
    // and stays whole.
    if (!path.has_filename() && path.has_relative_path()) path = path.parent_path();
    return path;
}

InstallManifest manifest_from_directory(const std::vector<ZipEntry>& directory, const fs::path& install_dir,
                                        ArchiveVersion archive) {
    InstallManifest manifest;
    manifest.installPath = platform::utf8_of(normalised_install_path(install_dir));
    manifest.archive = std::move(archive);
    for (const WinningFile& file : winning_files(directory)) {
        const std::u8string path = file.relative.generic_u8string();
        // Size and CRC-32 are the ones the archive's directory declares; nothing on disk is read.
        // file.index is a position in the same `directory` that winning_files was given.
        manifest.files.push_back({std::string(path.begin(), path.end()), directory[file.index].uncompressed_size,
                                  directory[file.index].crc32});
    }
    return manifest;
}

std::optional<fs::path> manifest_file_for(const fs::path& install_dir) {
    const auto roaming = platform::roaming_data_dir();
    if (!roaming) return std::nullopt;
    return *roaming / kAppIdentifier / "manifests" /
           (hash_name(folder_key(normalised_install_path(install_dir))) + ".json");
}

std::string manifest_text(const InstallManifest& manifest) {
    json doc = json::object();
    doc["format"] = kFormat;
    put_text(doc, "installPath", manifest.installPath);
    json archive = json::object();
    put_text(archive, "url", manifest.archive.url);
    put_text(archive, "etag", manifest.archive.etag);
    put_text(archive, "lastModified", manifest.archive.last_modified);
    archive["size"] = manifest.archive.size;
    doc["archive"] = std::move(archive);
    json files = json::array();
    for (const auto& f : manifest.files) {
        json item = json::object();
        put_text(item, "path", f.path);
        item["size"] = f.size;
        item["crc32"] = f.crc32;
        files.push_back(std::move(item));
    }
    doc["files"] = std::move(files);
    return doc.dump(2);
}

std::optional<InstallManifest> manifest_from_text(const std::string& text) {
    const json doc = json::parse(text, nullptr, false);
    // With exceptions turned off, malformed text parses to a discarded value, which is no object
    // and so is refused here as well.
    if (!doc.is_object()) return std::nullopt;
    const auto format = doc.find("format");
    if (format == doc.end() || !format->is_number_integer() || format->get<int>() != kFormat) return std::nullopt;
    InstallManifest manifest;
    auto install_path = get_text(doc, "installPath");
    const auto archive = doc.find("archive");
    const auto files = doc.find("files");
    if (!install_path || archive == doc.end() || !archive->is_object() || files == doc.end() || !files->is_array())
        return std::nullopt;
    manifest.installPath = std::move(*install_path);
    auto url = get_text(*archive, "url");
    auto etag = get_text(*archive, "etag");
    auto modified = get_text(*archive, "lastModified");
    const auto size = archive->find("size");
    // The parser stores non-negative integers as unsigned, so -1 or 1.5 is refused here and never
    // converted.
    if (!url || !etag || !modified || size == archive->end() || !size->is_number_unsigned()) return std::nullopt;
    manifest.archive = {std::move(*url), std::move(*etag), std::move(*modified), size->get<std::uint64_t>()};
    for (const json& item : *files) {
        if (!item.is_object()) return std::nullopt;
        auto path = get_text(item, "path");
        const auto file_size = item.find("size");
        const auto crc = item.find("crc32");
        // The range is tested at 64 bits because the 32-bit get below would turn 4294967296 into
        // 0. One bad item refuses the whole manifest, so a file cannot drop out of later checks
        // unnoticed.
        if (!path || file_size == item.end() || !file_size->is_number_unsigned() || crc == item.end() ||
            !crc->is_number_unsigned() || crc->get<std::uint64_t>() > 0xFFFFFFFFu)
            return std::nullopt;
        // A path that would leave the folder is not a file this launcher wrote.
        const auto safe = safe_relative_path(*path);
        // An empty result would name the install folder itself, not a file in it.
        if (!safe || safe->empty()) return std::nullopt;
        manifest.files.push_back({std::move(*path), file_size->get<std::uint64_t>(), crc->get<std::uint32_t>()});
    }
    return manifest;
}

std::error_code save_manifest(const InstallManifest& manifest, platform::Durability durability) {
    const auto file = manifest_file_for(platform::path_of_utf8(manifest.installPath));
    if (!file) return std::make_error_code(std::errc::no_such_file_or_directory);
    std::error_code ec;
    fs::create_directories(file->parent_path(), ec);
    if (ec) return ec;
    return platform::write_file_atomically(*file, manifest_text(manifest), platform::FileAccess::Usual, durability);
}

ManifestLookup load_manifest(const fs::path& install_dir) {
    ManifestLookup lookup;
    const auto file = manifest_file_for(install_dir);
    if (!file) return lookup;
    std::error_code ec;
    if (!fs::exists(*file, ec)) return lookup;
    std::ifstream in(*file, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A file that exists but cannot be opened or read counts as Damaged, just like text that does
    // not parse.
    auto manifest = in.bad() || !in.is_open() ? std::nullopt : manifest_from_text(text);
    if (!manifest) {
        lookup.state = ManifestLookup::State::Damaged;
        return lookup;
    }
    // Another folder whose name hashed the same: this one has no manifest.
    if (folder_key(platform::path_of_utf8(manifest->installPath)) != folder_key(normalised_install_path(install_dir))) return lookup;
    lookup.state = ManifestLookup::State::Present;
    lookup.manifest = std::move(*manifest);
    return lookup;
}

std::error_code remove_manifest(const fs::path& install_dir) {
    const auto file = manifest_file_for(install_dir);
    if (!file) return {};
    std::error_code ec;
    // remove reports an absent file through its return value and leaves ec clear, so that case
    // ends as success.
    fs::remove(*file, ec);
    return ec;
}

}  // namespace orv::install
