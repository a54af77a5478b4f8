#pragma once
// Names for the copies of damaged files the host keeps beside them.
#include <filesystem>
#include <string>

namespace orv {

// This computer's local date and time as "20261218-142233".
std::string local_time_stamp();

// A free name for a copy of the damaged `file` beside it:
// "games.json.damaged-20261218-142233", then "...-142233-2" and on within one second.
// Callers hold the file's lock, so no other writer takes the name meanwhile.
std::filesystem::path damaged_copy_name(const std::filesystem::path& file);

}  // namespace orv
