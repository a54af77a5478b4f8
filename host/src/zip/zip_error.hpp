#pragma once
// The ZIP reader's failure: its text is shown to the player as it is.
#include <stdexcept>
#include <string>

namespace orv::install {

class ZipError : public std::runtime_error {
public:
    explicit ZipError(const std::string& what) : std::runtime_error(what) {}
};

}  // namespace orv::install
