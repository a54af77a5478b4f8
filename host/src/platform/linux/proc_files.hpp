#pragma once
// What /proc tells about other processes: when one started, which processes it
// started, and where its program and working folder lie.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace orv::platform {

// The process's start in clock ticks since boot; nothing when it is gone.
std::optional<std::uint64_t> process_start_ticks(pid_t pid);

// The processes that `pid`'s threads started and that still run.
std::vector<pid_t> child_processes(pid_t pid);

// Every process number /proc lists now.
std::vector<pid_t> all_processes();

// Whether the process's program, working folder, or program name or first argument
// (a script run by an interpreter) lies inside `folder`, which is absolute and
// normalised.
bool process_lies_in(pid_t pid, const std::filesystem::path& folder);

}  // namespace orv::platform
