#pragma once
// What a run adds to its install folder, so that a failed run can take it away: the
// folder itself (with the parents it needed) when it did not exist, else everything
// at the folder's top that was not there when the run began. What was there already
// stays, written over or not.
#include <filesystem>
#include <optional>
#include <set>

namespace orv::install {

class FolderUndo {
public:
    // Looks at `dest` now.
    explicit FolderUndo(std::filesystem::path dest);

    // Removes what was added since; the start is looked at again afterwards.
    void undo();

private:
    std::filesystem::path dest_;
    std::optional<std::filesystem::path> first_missing_;  // the outermost folder that did not exist
    bool listed_ = false;  // the folder's top was read at the start
    std::set<std::filesystem::path> before_;
};

}  // namespace orv::install
