#pragma once
// Runs a program to its end with its output discarded and a time limit (the Windows
// shortcut step). Implemented for Windows only; nothing else uses it.
#include <chrono>
#include <string>
#include <vector>

namespace orv::platform {

inline constexpr int kRunNotStarted = -1;
inline constexpr int kRunTimedOut = -2;

// Starts program (a bare name is looked up on the search path) with args, without a
// window, standard input, output and error on the null device, and waits until it
// ends. A program still running after `limit` is ended together with the processes
// it started. Returns its exit status, kRunNotStarted or kRunTimedOut.
int run_and_wait(const std::string& program, const std::vector<std::string>& args,
                 std::chrono::milliseconds limit);

}  // namespace orv::platform
