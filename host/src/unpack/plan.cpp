#include "unpack/plan.hpp"

#include <algorithm>
#include <map>
#include <set>

#include "messages.hpp"
#include "platform/path_text.hpp"
#include "zip/methods.hpp"

namespace orv::install {
namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Windows opens a device, not a file, for these names in any folder, whatever the
// extension or case: "nul.txt", "Com1".
bool is_device_name(std::string_view part) {
    std::string_view base = part.substr(0, part.find('.'));
    while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
    std::string lower;
    for (char c : base) lower += ascii_lower(c);
    if (lower == "con" || lower == "prn" || lower == "aux" || lower == "nul") return true;
    return lower.size() == 4 && (lower.starts_with("com") || lower.starts_with("lpt")) && lower[3] >= '1' &&
           lower[3] <= '9';
}

// A part of a name that is a plain file or folder name on every system.
bool is_safe_part(std::string_view part) {
    if (part == "..") return false;
    for (char c : part) {
        const auto byte = static_cast<unsigned char>(c);
        // A colon names a drive ("D:x" replaces the whole path on Windows) or a
        // file's alternate stream.
        if (byte < 0x20 || byte == 0x7F || c == ':') return false;
    }
    // Windows drops a trailing dot or space, so "dir." would be "dir".
    if (part.back() == '.' || part.back() == ' ') return false;
    return !is_device_name(part);
}

// The update's staging folder, in any case: a folder that file systems ignoring case
// take for it is the same folder.
bool is_staging_folder_name(std::string_view part) {
    if (part.size() != kStagingFolderName.size()) return false;
    for (std::size_t i = 0; i < part.size(); ++i)
        if (ascii_lower(part[i]) != kStagingFolderName[i]) return false;
    return true;
}

}  // namespace

std::optional<std::filesystem::path> safe_relative_path(std::string_view name) {
    if (name.empty() || is_separator(name.front())) return std::nullopt;
    std::filesystem::path relative;
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t end = start;
        while (end < name.size() && !is_separator(name[end])) ++end;
        const std::string_view part = name.substr(start, end - start);
        if (!part.empty() && part != ".") {
            if (!is_safe_part(part)) return std::nullopt;
            if (relative.empty() && is_staging_folder_name(part)) return std::nullopt;
            relative /= platform::path_of_utf8(part);
        }
        start = end + 1;
    }
    return relative;
}

EntryTarget classify_entry(const ZipEntry& entry) {
    EntryTarget target;
    auto relative = safe_relative_path(entry.name);
    if (!relative) return target;
    if (entry.is_folder()) {
        target.role = EntryTarget::Role::Folder;
    } else {
        if (relative->empty()) return target;
        // A link entry is written as a small file holding its target's text, as Windows
        // unpacks it: a link made here could point outside the game's folder, and
        // games for Windows do not rely on links.
        target.role = entry.encrypted() || !is_supported_method(entry.method) ? EntryTarget::Role::Unreadable
                                                                                : EntryTarget::Role::File;
    }
    target.relative = std::move(*relative);
    return target;
}

Outcome<> check_entries_readable(const std::vector<ZipEntry>& entries) {
    for (const ZipEntry& entry : entries) {
        if (classify_entry(entry).role != EntryTarget::Role::Unreadable) continue;
        if (entry.encrypted()) return Failure{messages::encrypted_entry(entry.name), FailureKind::Archive};
        return Failure{messages::unsupported_method_entry(entry.name, entry.method, method_name(entry.method)),
                       FailureKind::Archive};
    }
    return {};
}

std::string path_key(const std::filesystem::path& relative) {
    const std::u8string text = relative.generic_u8string();
    std::string key(text.begin(), text.end());
#ifdef _WIN32
    std::transform(key.begin(), key.end(), key.begin(), ascii_lower);
#endif
    return key;
}

std::vector<WinningFile> winning_files(const std::vector<ZipEntry>& directory) {
    std::map<std::string, std::size_t> last;  // file key -> position in the directory
    std::vector<std::optional<std::filesystem::path>> files(directory.size());
    for (std::size_t i = 0; i < directory.size(); ++i) {
        EntryTarget target = classify_entry(directory[i]);
        if (target.role != EntryTarget::Role::File) continue;
        // Overwriting the position leaves the last entry of each path here; the second loop keeps
        // only the entries whose position still stands.
        last[path_key(target.relative)] = i;
        files[i] = std::move(target.relative);
    }
    std::vector<WinningFile> winners;
    for (std::size_t i = 0; i < directory.size(); ++i)
        if (files[i] && last[path_key(*files[i])] == i) winners.push_back({i, std::move(*files[i])});
    return winners;
}

UnpackPlan plan_unpack(const ArchiveSource& source, const std::vector<ZipEntry>& entries,
                       const std::filesystem::path& dest) {
    UnpackPlan plan;
    std::map<std::string, std::filesystem::path> folders;  // key -> relative path
    std::map<std::string, std::size_t> last_writer;        // key -> position in plan.files
    auto add_folder_and_parents = [&](std::filesystem::path relative) {
        for (; !relative.empty(); relative = relative.parent_path())
            if (!folders.emplace(path_key(relative), relative).second) break;
    };

    for (std::size_t i = 0; i < entries.size(); ++i) {
        const ZipEntry& entry = entries[i];
        EntryTarget target = classify_entry(entry);
        if (target.role != EntryTarget::Role::File && target.role != EntryTarget::Role::Folder) continue;
        const auto data_offset = locate_entry_data(source, entry);
        if (!data_offset) continue;
        if (target.role == EntryTarget::Role::Folder) {
            add_folder_and_parents(target.relative);
            continue;
        }
        add_folder_and_parents(target.relative.parent_path());
        const std::string key = path_key(target.relative);
        if (auto earlier = last_writer.find(key); earlier != last_writer.end())
            plan.files[earlier->second].superseded = true;
        last_writer[key] = plan.files.size();
        plan.files.push_back({i, &entry, *data_offset, dest / target.relative, false});
    }

    for (const auto& [key, ignored] : last_writer)
        if (folders.count(key)) plan.needs_entry_order = true;
    // A map keeps keys sorted, and a parent's key sorts before its children's.
    for (const auto& [key, relative] : folders) plan.folders.push_back(dest / relative);
    return plan;
}

}  // namespace orv::install
