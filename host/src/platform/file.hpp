#pragma once
// An open file for the install pipeline: partial archives, archives being read and
// files being unpacked. Every call returns 0 or the OS error code, which
// system_error_text() turns into the player's text. The POSIX implementation lives in
// platform/linux/, the Windows one in platform/windows/.
#include <cstddef>
#include <cstdint>
#include <filesystem>

namespace orv::platform {

class File {
public:
    enum class Open {
        Read,              // an existing file, for reading
        CreateNew,         // a new file for writing; fails when anything, a link too, is there
        CreateOrTruncate,  // a new or emptied file for writing; a link there is replaced by
                           // the file, never written through
        ReadWrite,         // an existing file for reading and writing; a link there is refused
    };

    File() = default;
    ~File();
    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    int open(const std::filesystem::path& path, Open how);
    bool is_open() const;

    // Writes all of data at the file's current end.
    int write(const void* data, std::size_t size);
    // Writes all of data at offset, leaving the end position alone.
    int write_at(std::uint64_t offset, const void* data, std::size_t size);
    // Reads up to n bytes at offset into out; `got` is short only at the end of the file.
    int read_at(std::uint64_t offset, void* out, std::size_t n, std::size_t& got) const;
    int size(std::uint64_t& out) const;
    // Cuts or extends the file to `size` bytes; later writes go to the new end.
    int truncate(std::uint64_t size);
    // Marks the file executable by its owner (nothing to do where files carry no such flag).
    int set_owner_execute();
    // Waits until the written bytes are on the disk.
    int sync();
    // Closes the file; a delayed write failure shows here.
    int close();

private:
    std::intptr_t handle_ = -1;  // the OS descriptor or handle; -1 when closed
};

}  // namespace orv::platform
