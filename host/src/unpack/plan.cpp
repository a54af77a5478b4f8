/*
 * Turns archive entry names into paths below the install folder and decides which entries are
 * written. safe_relative_path() refuses names that could lead elsewhere, classify_entry() builds
 * on it to give an entry its role, and path_key() makes paths comparable. winning_files() works
 * from the directory records alone, while plan_unpack() also reads the archive to locate each
 * entry's data.
 */
#include "unpack/plan.hpp"

#include <algorithm>
#include <map>
#include <set>

#include "platform/path_text.hpp"
#include "zip/methods.hpp"

namespace orv::install {
namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

}  // namespace

std::optional<std::filesystem::path> safe_relative_path(std::string_view name) {
    if (name.empty() || is_separator(name.front())) return std::nullopt;
    // A drive letter is refused even without a separator after it: "C:x" is relative to that
    // drive's current folder, not to the install folder.
    if (name.size() >= 2 && name[1] == ':' &&
        ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z')))
        return std::nullopt;
    if (name.find('\0') != std::string_view::npos) return std::nullopt;

    std::filesystem::path relative;
    std::size_t start = 0;
    // With <= a trailing separator gives one last empty part, which is dropped: for "a/" the
    // second round starts at 2, the size, where substr is still valid.
    while (start <= name.size()) {
        std::size_t end = start;
        while (end < name.size() && !is_separator(name[end])) ++end;
        const std::string_view part = name.substr(start, end - start);
        if (part == "..") return std::nullopt;
        // Empty and "." parts vanish, so "a//./b" becomes a/b and "." alone gives an empty path
        // rather than nothing.
        if (!part.empty() && part != ".") relative /= platform::path_of_utf8(part);
        start = end + 1;
    }
    return relative;
}

EntryTarget classify_entry(const ZipEntry& entry) {
    EntryTarget target;
    if (entry.encrypted() || !is_supported_method(entry.method)) return target;
    auto relative = safe_relative_path(entry.name);
    if (!relative) return target;
    if (entry.is_folder()) {
        target.role = EntryTarget::Role::Folder;
    } else {
        // A name such as "." passes the checks but leaves no file name to write, so the entry
        // stays Skipped.
        if (relative->empty()) return target;
        target.role = EntryTarget::Role::File;
    }
    target.relative = std::move(*relative);
    return target;
}

std::string path_key(const std::filesystem::path& relative) {
    const std::u8string text = relative.generic_u8string();
    std::string key(text.begin(), text.end());
#ifdef _WIN32
    std::transform(key.begin(), key.end(), key.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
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
    // Stops at the first folder already known, because its parents were added along with it.
    auto add_folder_and_parents = [&](std::filesystem::path relative) {
        for (; !relative.empty(); relative = relative.parent_path())
            if (!folders.emplace(path_key(relative), relative).second) break;
    };

    for (std::size_t i = 0; i < entries.size(); ++i) {
        const ZipEntry& entry = entries[i];
        EntryTarget target = classify_entry(entry);
        if (target.role == EntryTarget::Role::Skipped) continue;
        const auto data_offset = locate_entry_data(source, entry);
        // This comes before the superseding step, so an entry without locatable data never
        // displaces an earlier one that can be written.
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

    // Entries "a" and "a/b" clash this way: "a" is a file's key and also the parent folder of
    // "a/b".
    for (const auto& [key, ignored] : last_writer)
        if (folders.count(key)) plan.needs_entry_order = true;
    // A map keeps keys sorted, and a parent's key sorts before its children's.
    for (const auto& [key, relative] : folders) plan.folders.push_back(dest / relative);
    return plan;
}

}  // namespace orv::install
