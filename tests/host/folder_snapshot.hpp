#pragma once
// Everything below a folder as a map from relative path to content, to compare the
// results of unpacking one archive in different ways. Folders appear with a trailing
// "/" and no content.
#include <filesystem>
#include <map>
#include <string>

#include "zip_fixture_writer.hpp"

namespace orv::test {

inline std::map<std::string, std::string> folder_snapshot(const std::filesystem::path& root) {
    std::map<std::string, std::string> out;
    for (const auto& item : std::filesystem::recursive_directory_iterator(root)) {
        const std::string relative = std::filesystem::relative(item.path(), root).generic_string();
        if (item.is_directory()) out[relative + "/"] = "";
        else out[relative] = read_file(item.path());
    }
    return out;
}

}  // namespace orv::test
