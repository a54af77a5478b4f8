#pragma once
// A tmpfs of a given size mounted at a folder while the object lives: a real disk whose
// free space nothing else changes. Mounting needs CAP_SYS_ADMIN; without it
// mounted() is false and error() says why.
#include <sys/mount.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>

namespace orv::test {

class SmallDisk {
public:
    SmallDisk(const std::filesystem::path& where, std::uint64_t bytes) : where_(where) {
        std::filesystem::create_directories(where_);
        const std::string size = "size=" + std::to_string(bytes);
        mounted_ = ::mount("tmpfs", where_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, size.c_str()) == 0;
        if (!mounted_) error_ = std::strerror(errno);
    }
    ~SmallDisk() {
        if (mounted_) ::umount2(where_.c_str(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool mounted() const { return mounted_; }
    const std::string& error() const { return error_; }

private:
    std::filesystem::path where_;
    bool mounted_ = false;
    std::string error_;
};

}  // namespace orv::test
