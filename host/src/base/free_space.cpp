/*
 * Climbs from a place that may not exist yet to a folder that does, asks the given source about it
 * and turns a shortfall into a NoSpace failure.
 */
#include "base/free_space.hpp"

#include "messages.hpp"

namespace orv {
namespace {

std::filesystem::path nearest_existing(std::filesystem::path place) {
    std::error_code ec;
    // With only /games present, /games/a/b climbs to /games; a bare root has no relative path,
    // which ends the climb.
    while (!std::filesystem::exists(place, ec) && place.has_relative_path() && place != place.parent_path())
        place = place.parent_path();
    return place;
}

}  // namespace

std::optional<std::uint64_t> free_space_at(const std::filesystem::path& place, const FreeSpaceSource& free_space) {
    if (!free_space) return std::nullopt;
    return free_space(nearest_existing(place));
}

Outcome<> check_free_space(const std::filesystem::path& place, std::uint64_t needed, const FreeSpaceSource& free_space) {
    const auto available = free_space_at(place, free_space);
    if (!available || *available >= needed) return {};
    return Failure{messages::not_enough_space(needed, *available), FailureKind::NoSpace};
}

}  // namespace orv
