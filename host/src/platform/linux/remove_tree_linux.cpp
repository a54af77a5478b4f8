// Deleting a folder tree on POSIX systems. Written against the *at() calls rather
// than std::filesystem::remove_all: every step must refuse to follow a link that
// appears mid-way (O_NOFOLLOW on an open descriptor), and a busy entry is retried.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.hpp"

namespace orv::platform {
namespace {

constexpr int kBusyRetries = 5;
constexpr auto kBusyWait = std::chrono::milliseconds(100);

// Runs `op` (a call returning 0 or -1 with errno) and retries it while the entry is
// busy. Returns 0 or the last error.
template <class Op>
int retry_while_busy(Op op) {
    for (int attempt = 0;; ++attempt) {
        if (op() == 0) return 0;
        int err = errno;
        if ((err != EBUSY && err != ETXTBSY) || attempt == kBusyRetries) return err;
        std::this_thread::sleep_for(kBusyWait);
    }
}

struct Entry {
    std::string name;
    bool isDir;
};

// The entries of an open folder, read completely before anything is deleted.
int list_entries(int dirfd, std::vector<Entry>& out) {
    int listfd = dup(dirfd);
    if (listfd < 0) return errno;
    DIR* dir = fdopendir(listfd);
    if (!dir) {
        int err = errno;
        close(listfd);
        return err;
    }
    errno = 0;
    while (dirent* d = readdir(dir)) {
        std::string name = d->d_name;
        if (name == "." || name == "..") continue;
        bool isDir = d->d_type == DT_DIR;
        if (d->d_type == DT_UNKNOWN) {
            struct stat st;
            if (fstatat(dirfd, d->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
                int err = errno;
                closedir(dir);
                return err;
            }
            isDir = S_ISDIR(st.st_mode);
        }
        out.push_back({std::move(name), isDir});
        errno = 0;
    }
    int err = errno;
    closedir(dir);
    return err;
}

int remove_contents(int dirfd) {
    std::vector<Entry> entries;
    if (int err = list_entries(dirfd, entries)) return err;
    for (const Entry& e : entries) {
        if (e.isDir) {
            int sub = openat(dirfd, e.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub < 0) return errno;
            int err = remove_contents(sub);
            close(sub);
            if (err) return err;
            if (int err2 = retry_while_busy([&] { return unlinkat(dirfd, e.name.c_str(), AT_REMOVEDIR); }))
                return err2;
        } else if (int err = retry_while_busy([&] { return unlinkat(dirfd, e.name.c_str(), 0); })) {
            return err;
        }
    }
    return 0;
}

std::error_code os_error(int err) { return {err, std::system_category()}; }

}  // namespace

std::error_code remove_tree(const std::filesystem::path& root) {
    struct stat st;
    if (lstat(root.c_str(), &st) != 0) return os_error(errno);
    if (S_ISLNK(st.st_mode)) {
        if (int err = retry_while_busy([&] { return unlink(root.c_str()); })) return os_error(err);
        return {};
    }
    if (!S_ISDIR(st.st_mode)) return os_error(ENOTDIR);

    int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return os_error(errno);
    int err = remove_contents(fd);
    close(fd);
    if (err) return os_error(err);
    if (int err2 = retry_while_busy([&] { return rmdir(root.c_str()); })) return os_error(err2);
    return {};
}

}  // namespace orv::platform
