#pragma once
// Runs a program to its end with its output discarded (the Windows shortcut step).
#include <string>
#include <vector>

namespace orv::platform {

// Starts program (a bare name is looked up on the search path) with args, hides its
// window, discards its standard output and error, and waits until it ends. Returns
// its exit status, or -1 when it could not be started.
int run_and_wait(const std::string& program, const std::vector<std::string>& args);

}  // namespace orv::platform
