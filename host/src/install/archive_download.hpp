#pragma once
// Streams a game archive over HTTP(S) into a file, reporting progress after every read.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace orv::install {

struct DownloadLimits {
    // Bounds the wait for the response and, separately, every wait for body data.
    std::chrono::seconds wait{600};
    long max_redirects = 10;
};

// The percent shown while downloading: downloaded*100/total capped at 99, or 50 when
// the size is unknown (total 0).
int download_percent(std::uint64_t downloaded, std::uint64_t total);

// Downloads url into file (created, or truncated, once a 2xx answer arrives).
// on_progress gets the percent after every block written. Returns nothing on success,
// else the player's message; the file is then absent unless the failure came while
// reading the body, which leaves the partial file in place.
std::optional<std::string> download_archive(const std::string& url, const std::filesystem::path& file,
                                            const DownloadLimits& limits,
                                            const std::function<void(int)>& on_progress);

}  // namespace orv::install
