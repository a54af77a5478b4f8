/*
 * Compares installed files with a manifest on several threads. verify_installed_files starts
 * workers that draw file indexes from a shared atomic counter, and check_file judges each file,
 * reading its contents only when the size already matches. The verdicts go into one slot per file
 * and are gathered after the join, which keeps the report in manifest order whichever thread
 * finishes first.
 */
#include "update/verify.hpp"

#include <algorithm>
#include <atomic>

#include "zip/crc32.hpp"
#include "unpack/work_queue.hpp"
#include "platform/file.hpp"
#include "platform/path_text.hpp"

namespace orv::install {
namespace {

namespace fs = std::filesystem;

enum class FileState { Intact, Missing, Changed };

constexpr std::size_t kReadBlock = 1 << 20;

FileState check_file(const ManifestFile& expected, const fs::path& install_dir, std::vector<std::uint8_t>& buffer) {
    const fs::path path = install_dir / platform::path_of_utf8(expected.path);
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return FileState::Missing;
    const auto size = fs::file_size(path, ec);
    // Also covers a file that disappears between the two calls.
    if (ec) return FileState::Missing;
    if (size != expected.size) return FileState::Changed;
    // A file that cannot be read cannot be vouched for.
    const auto crc = file_crc32(path, buffer);
    return crc && *crc == expected.crc32 ? FileState::Intact : FileState::Changed;
}

}  // namespace

std::optional<std::uint32_t> file_crc32(const fs::path& path, std::vector<std::uint8_t>& buffer) {
    platform::File file;
    if (file.open(path, platform::File::Open::Read)) return std::nullopt;
    std::uint32_t crc = 0;
    for (std::uint64_t offset = 0;;) {
        std::size_t got = 0;
        if (file.read_at(offset, buffer.data(), buffer.size(), got)) return std::nullopt;
        // Zero bytes mark the end of the file, which is why an empty buffer would end the loop at
        // once. An empty file gives 0.
        if (got == 0) return crc;
        crc = crc32_update(crc, buffer.data(), got);
        offset += got;
    }
}

VerifyReport verify_installed_files(const InstallManifest& manifest, const fs::path& install_dir, unsigned workers) {
    const std::size_t count = manifest.files.size();
    std::vector<FileState> states(count, FileState::Intact);
    if (count > 0) {
        std::atomic<std::size_t> next{0};
        // No more threads than files: 8 workers for 3 files become 3.
        const unsigned threads = static_cast<unsigned>(
            std::min<std::size_t>(workers ? workers : default_worker_count(), count));
        WorkerThreads pool(threads, [&] {
            // One buffer per worker, reused for its files. fetch_add hands out each index once, so
            // no two threads write the same slot and `states` needs no lock.
            std::vector<std::uint8_t> buffer(kReadBlock);
            for (std::size_t i; (i = next.fetch_add(1)) < count;)
                states[i] = check_file(manifest.files[i], install_dir, buffer);
        });
        pool.join();
    }
    VerifyReport report;
    for (std::size_t i = 0; i < count; ++i) {
        if (states[i] == FileState::Missing) report.missing.push_back(manifest.files[i].path);
        if (states[i] == FileState::Changed) report.changed.push_back(manifest.files[i].path);
    }
    return report;
}

}  // namespace orv::install
