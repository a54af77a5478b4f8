// libFuzzer target: any bytes as an archive, unpacked into a scratch folder twice: by
// the streaming reader, which walks the local headers from the front (and, when it
// reaches the central directory, checks what it unpacked against it), and by the
// central-directory reader. Crashes, sanitizer reports and hangs are failures, and so
// is any file that appears beside the target folder instead of inside it.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "zip/archive_source.hpp"
#include "unpack/growing_archive.hpp"
#include "unpack/streaming_unpack.hpp"
#include "unpack/unpack.hpp"
#include "zip/reader.hpp"

namespace fs = std::filesystem;
using namespace orv::install;

namespace {

// Archives that announce more than this are read but not unpacked, to keep runs short.
constexpr std::uint64_t kMaxUnpacked = 8ull << 20;

struct Scratch {
    fs::path base;
    fs::path target;
    Scratch() {
        std::string pattern = (fs::temp_directory_path() / "orv-fuzz-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) std::abort();
        base = pattern;
        target = base / "target";
    }
    ~Scratch() {
        std::error_code ec;
        fs::remove_all(base, ec);
    }
};

// One worker keeps runs fast; the code paths are those of many.
UnpackOptions one_worker() {
    UnpackOptions options;
    options.workers = 1;
    return options;
}

void check_nothing_outside(const Scratch& scratch) {
    for (const auto& item : fs::directory_iterator(scratch.base))
        if (item.path() != scratch.target) std::abort();  // written outside the target
    std::error_code ec;
    fs::remove_all(scratch.target, ec);
}

// Local headers may announce any size; archives whose headers announce more than the
// limit are not streamed, to keep runs short.
bool local_headers_small(const std::uint8_t* data, std::size_t size) {
    std::uint64_t announced = 0;
    for (std::size_t pos = 0; pos + 30 <= size; ++pos) {
        if (data[pos] != 'P' || data[pos + 1] != 'K' || data[pos + 2] != 3 || data[pos + 3] != 4) continue;
        const std::uint64_t u = std::uint64_t(data[pos + 22]) | std::uint64_t(data[pos + 23]) << 8 |
                                std::uint64_t(data[pos + 24]) << 16 | std::uint64_t(data[pos + 25]) << 24;
        announced += u;
        // Data descriptors hide the size until the stream ends; a Deflate stream can
        // expand about a thousandfold.
        if (data[pos + 6] & 0x08) announced += std::uint64_t(size) * 1032;
        if (announced > kMaxUnpacked) return false;
    }
    return true;
}

void stream(const std::uint8_t* data, std::size_t size, const Scratch& scratch) {
    MemoryArchiveSource bytes(data, size);
    GrowingArchive archive(bytes);
    archive.grew_to(size);
    archive.finish();
    StreamingUnpack unpack(archive, scratch.target, one_worker());
    if (unpack.run() == StreamingUnpack::Status::ReachedDirectory) {
        try {
            (void)unpack.finish(read_central_directory(bytes));
        } catch (const ZipError&) {
        }
    }
    check_nothing_outside(scratch);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Scratch scratch;
    if (local_headers_small(data, size)) stream(data, size, scratch);

    MemoryArchiveSource source(data, size);
    std::vector<ZipEntry> entries;
    try {
        entries = read_central_directory(source);
    } catch (const ZipError&) {
        return 0;
    }
    std::uint64_t announced = 0;
    for (const auto& e : entries) {
        if (auto p = safe_relative_path(e.name)) {
            if (p->is_absolute()) std::abort();
            for (const auto& part : *p)
                if (part == "..") std::abort();
        }
        announced += e.uncompressed_size > kMaxUnpacked ? kMaxUnpacked + 1 : e.uncompressed_size;
        if (announced > kMaxUnpacked) return 0;
    }

    fs::create_directories(scratch.target);
    (void)unpack_archive(source, entries, scratch.target, one_worker());
    check_nothing_outside(scratch);
    return 0;
}
