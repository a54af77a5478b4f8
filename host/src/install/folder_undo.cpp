/*
 * Records a folder's state on construction and removes later additions in undo. If the first
 * listing could not be completed, undo removes nothing, because it could not tell old entries from
 * new.
 */
#include "install/folder_undo.hpp"

#include <vector>

#include "platform/platform.hpp"

namespace orv::install {
namespace fs = std::filesystem;

FolderUndo::FolderUndo(fs::path dest) : dest_(std::move(dest)) {
    std::error_code ec;
    // With only /a present and dest_ /a/b/c, this passes c, then b, and stops at /a, leaving /a/b.
    for (auto p = dest_; !p.empty() && !fs::exists(fs::symlink_status(p, ec)); p = p.parent_path()) {
        first_missing_ = p;
        if (p == p.parent_path()) break;
    }
    if (first_missing_) return;
    if (!fs::is_directory(dest_, ec)) return;
    for (fs::directory_iterator it(dest_, ec), end; !ec && it != end; it.increment(ec))
        before_.insert(it->path().filename());
    listed_ = !ec;
}

void FolderUndo::undo() {
    std::error_code ec;
    if (first_missing_) {
        if (fs::is_directory(fs::symlink_status(*first_missing_, ec))) platform::remove_tree(*first_missing_);
        return;
    }
    if (!listed_) return;
    // Collected first, so that the folder does not change while it is being iterated.
    std::vector<fs::path> added;
    for (fs::directory_iterator it(dest_, ec), end; !ec && it != end; it.increment(ec))
        if (!before_.count(it->path().filename())) added.push_back(it->path());
    for (const fs::path& path : added) {
        // symlink_status does not follow links, so a link to a folder is removed itself and its
        // target stays.
        if (fs::is_directory(fs::symlink_status(path, ec))) platform::remove_tree(path);
        else fs::remove(path, ec);
    }
}

}  // namespace orv::install
