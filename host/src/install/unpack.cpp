/*
 * Walks the archive's entries, maps each name to a path under the destination and streams the
 * decompressed data into a file there. Blocks pass from decompress_entry through StoppableSink to
 * OutputFile, so a stop request or a write error leaves the decompressor as an exception.
 * unpack_file turns those exceptions into a message, and the first message ends the whole walk.
 * Files already written, including a partial one, are not removed.
 */
#include "install/unpack.hpp"

#include "install/entry_decompressor.hpp"
#include "install/output_file.hpp"
#include "platform/platform.hpp"

namespace orv::install {
namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

std::string quoted(const std::string& name) { return "\"" + name + "\""; }

const char* const kStopped = "unpacking stopped";

// Thrown from inside a sink's write to break out of decompress_entry; unpack_file catches it, so
// it never reaches the callers of unpack_archive.
struct Stopped {};

// Passes decompressed blocks on until `stop` is set.
class StoppableSink : public ByteSink {
public:
    StoppableSink(ByteSink& next, const std::atomic<bool>* stop) : next_(next), stop_(stop) {}
    void write(const std::uint8_t* data, std::size_t size) override {
        // Relaxed order is enough because the flag publishes no other data; a stop seen one block
        // late only costs that block.
        if (stop_ && stop_->load(std::memory_order_relaxed)) throw Stopped{};
        next_.write(data, size);
    }

private:
    ByteSink& next_;
    const std::atomic<bool>* stop_;
};

// Writes one file entry; returns the player's message on failure.
std::optional<std::string> unpack_file(const ArchiveSource& source, const ZipEntry& entry,
                                       std::uint64_t data_offset, const std::filesystem::path& target,
                                       const std::atomic<bool>* stop) {
    std::error_code ec;
    std::filesystem::create_directories(target.parent_path(), ec);  // a failure shows at create

    OutputFile file;
    if (int err = file.create(target))
        return "Не удалось создать файл " + quoted(entry.name) + ": " + platform::system_error_text(err);
    try {
        StoppableSink sink(file, stop);
        decompress_entry(source, entry, data_offset, sink);
    } catch (const Stopped&) {
        return std::string(kStopped);
    } catch (const WriteFailure& failure) {
        return "Не удалось записать файл " + quoted(entry.name) + ": " +
               platform::system_error_text(failure.code);
    } catch (const ZipError& e) {
        return "Файл " + quoted(entry.name) + " в архиве повреждён: " + e.what();
    }
    // The mode is set through the open descriptor, so this has to come before close().
    if (auto mode = entry.unix_mode(); mode && (*mode & ZipEntry::kUnixOwnerExecute)) {
        if (int err = file.add_owner_execute())
            return "Не удалось записать файл " + quoted(entry.name) + ": " + platform::system_error_text(err);
    }
    // Closed by hand because a write error may surface only here, and the destructor would discard
    // it.
    if (int err = file.close())
        return "Не удалось записать файл " + quoted(entry.name) + ": " + platform::system_error_text(err);
    return std::nullopt;
}

}  // namespace

std::optional<std::filesystem::path> safe_relative_path(std::string_view name) {
    if (name.empty() || is_separator(name.front())) return std::nullopt;
    // Refuses "C:\game" and also "C:game", which has no separator after the colon.
    if (name.size() >= 2 && name[1] == ':' &&
        ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z')))
        return std::nullopt;
    if (name.find('\0') != std::string_view::npos) return std::nullopt;

    std::filesystem::path relative;
    std::size_t start = 0;
    // The bound includes name.size() so that a trailing separator ends in one empty part, which is
    // skipped. For "a/./b" the parts start at 0, 2 and 4, giving a/b; start then becomes 6, past
    // the size of 5. A ".." is refused even where it would stay inside, as in "a/../b".
    while (start <= name.size()) {
        std::size_t end = start;
        while (end < name.size() && !is_separator(name[end])) ++end;
        const std::string_view part = name.substr(start, end - start);
        if (part == "..") return std::nullopt;
        if (!part.empty() && part != ".") relative /= std::string(part);
        start = end + 1;
    }
    return relative;
}

std::optional<std::string> unpack_archive(const ArchiveSource& source,
                                          const std::vector<ZipEntry>& entries,
                                          const std::filesystem::path& dest,
                                          const std::atomic<bool>* stop) {
    for (const ZipEntry& entry : entries) {
        // Checked here as well as in the sink, since folders and skipped entries write no blocks.
        if (stop && stop->load()) return std::string(kStopped);
        if (entry.encrypted() || !is_supported_method(entry.method)) continue;
        const auto data_offset = locate_entry_data(source, entry);
        if (!data_offset) continue;
        const auto relative = safe_relative_path(entry.name);
        if (!relative) continue;
        const std::filesystem::path target = dest / *relative;

        if (entry.is_folder()) {
            std::error_code ec;
            std::filesystem::create_directories(target, ec);  // a failure is ignored
            continue;
        }
        // A name such as "." leaves no component, so the target would be the destination folder
        // itself.
        if (relative->empty()) continue;
        if (auto failure = unpack_file(source, entry, *data_offset, target, stop)) return failure;
    }
    return std::nullopt;
}

}  // namespace orv::install
