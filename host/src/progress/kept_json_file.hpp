#pragma once
// Reading a progress file back at start. A file that does not parse, or is not of the
// shape its store expects, is kept aside under "<name>.damaged-<date>-<time>" and the
// store starts empty: nothing it held is lost, and the launcher goes on.
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>

namespace orv::progress {

struct LoadedFile {
    // The file's JSON; null when there is none or it was damaged.
    nlohmann::json value;
    // Where a damaged file was moved to.
    std::optional<std::filesystem::path> keptAside;
};

// Reads `file` without following a link. `fits` tells whether parsed JSON has the
// store's shape; when it does not, the file counts as damaged.
LoadedFile load_kept_json(const std::filesystem::path& file,
                          const std::function<bool(const nlohmann::json&)>& fits);

}  // namespace orv::progress
