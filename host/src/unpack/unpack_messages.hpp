#pragma once
// The player's texts for an entry that could not be unpacked.
#include <string>

#include "platform/platform.hpp"

namespace orv::install {

inline std::string quoted_entry_name(const std::string& name) { return "\"" + name + "\""; }

inline std::string cannot_create_file_message(const std::string& name, int error) {
    return "Не удалось создать файл " + quoted_entry_name(name) + ": " + platform::system_error_text(error);
}

inline std::string cannot_write_file_message(const std::string& name, int error) {
    return "Не удалось записать файл " + quoted_entry_name(name) + ": " + platform::system_error_text(error);
}

inline std::string corrupt_entry_message(const std::string& name, const std::string& detail) {
    return "Файл " + quoted_entry_name(name) + " в архиве повреждён: " + detail;
}

}  // namespace orv::install
