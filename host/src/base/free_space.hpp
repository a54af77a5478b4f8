#pragma once
// Whether a disk has room for what is about to be written there.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

#include "base/outcome.hpp"

namespace orv {

// Where free space is read from: platform::free_space in the launcher, a fake in tests.
using FreeSpaceSource = std::function<std::optional<std::uint64_t>(const std::filesystem::path&)>;

// Fails with messages::not_enough_space when the disk holding `place` (or, when
// `place` does not exist yet, its nearest existing parent) has fewer than `needed`
// bytes free. A disk whose free space cannot be read passes, and so does every disk
// when there is no source.
Outcome<> check_free_space(const std::filesystem::path& place, std::uint64_t needed, const FreeSpaceSource& free_space);

}  // namespace orv
