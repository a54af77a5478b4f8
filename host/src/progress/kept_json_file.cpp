#include "progress/kept_json_file.hpp"

#include <system_error>

#include "base/damaged_copy.hpp"
#include "platform/platform.hpp"

namespace orv::progress {

namespace fs = std::filesystem;

LoadedFile load_kept_json(const fs::path& file, const std::function<bool(const nlohmann::json&)>& fits) {
    LoadedFile loaded;
    std::error_code ec;
    const auto status = fs::symlink_status(file, ec);
    if (status.type() == fs::file_type::not_found) return loaded;
    std::string text;
    bool good = false;
    if (status.type() == fs::file_type::regular && !platform::read_file_no_follow(file, text)) {
        nlohmann::json value = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
        if (!value.is_discarded() && fits(value)) {
            loaded.value = std::move(value);
            good = true;
        }
    }
    if (!good) {
        // Whatever is there, a link or an unreadable file too, moves aside; the next
        // write puts a fresh file in its place.
        const fs::path aside = damaged_copy_name(file);
        fs::rename(file, aside, ec);
        if (!ec) loaded.keptAside = aside;
    }
    return loaded;
}

}  // namespace orv::progress
