// libFuzzer target: any bytes as an archive, read, decompressed and unpacked into a
// scratch folder. Crashes, sanitizer reports and hangs are failures, and so is any
// file that appears beside the target folder instead of inside it.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "install/archive_source.hpp"
#include "install/unpack.hpp"
#include "install/zip_reader.hpp"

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Scratch scratch;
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
    (void)unpack_archive(source, entries, scratch.target);
    for (const auto& item : fs::directory_iterator(scratch.base))
        if (item.path() != scratch.target) std::abort();  // written outside the target
    std::error_code ec;
    fs::remove_all(scratch.target, ec);
    return 0;
}
