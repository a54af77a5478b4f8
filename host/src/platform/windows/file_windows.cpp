// The install pipeline's file type on Windows. Every write and read names its
// offset, so nothing depends on the handle's file pointer: write() appends at the
// current size, write_at() and read_at() leave the end alone.
#include "platform/file.hpp"

#include <utility>

#include "platform/windows/win32.hpp"

namespace orv::platform {
namespace {

HANDLE handle_of(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }
constexpr std::intptr_t kClosed = -1;

// Other programs (a virus scanner, the player's file manager) may read, write or
// delete the file meanwhile, as on Linux.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

OVERLAPPED at(std::uint64_t offset) {
    OVERLAPPED o{};
    o.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
    o.OffsetHigh = static_cast<DWORD>(offset >> 32);
    return o;
}

}  // namespace

File::~File() { close(); }

File::File(File&& other) noexcept : handle_(std::exchange(other.handle_, kClosed)) {}

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        close();
        handle_ = std::exchange(other.handle_, kClosed);
    }
    return *this;
}

int File::open(const std::filesystem::path& path, Open how) {
    close();
    DWORD access = GENERIC_READ;
    DWORD disposition = OPEN_EXISTING;
    DWORD flags = FILE_ATTRIBUTE_NORMAL;
    switch (how) {
        case Open::Read: break;
        case Open::CreateNew:
            // CREATE_NEW fails on any existing name, a link or junction included.
            access = GENERIC_READ | GENERIC_WRITE;
            disposition = CREATE_NEW;
            flags |= FILE_FLAG_OPEN_REPARSE_POINT;
            break;
        case Open::CreateOrTruncate:
            access = GENERIC_READ | GENERIC_WRITE;
            disposition = CREATE_ALWAYS;
            break;
        case Open::ReadWrite:
            access = GENERIC_READ | GENERIC_WRITE;
            flags |= FILE_FLAG_OPEN_REPARSE_POINT;
            break;
    }
    const std::wstring name = win::api_path(path);
    if (how == Open::CreateOrTruncate) {
        // A link at the name goes (as a link), and the file takes its place.
        const DWORD there = GetFileAttributesW(name.c_str());
        if (there != INVALID_FILE_ATTRIBUTES && (there & FILE_ATTRIBUTE_REPARSE_POINT) &&
            !((there & FILE_ATTRIBUTE_DIRECTORY) ? RemoveDirectoryW(name.c_str()) : DeleteFileW(name.c_str())))
            return static_cast<int>(GetLastError());
    }
    if (how == Open::CreateNew || how == Open::ReadWrite) {
        // Asked first as well: some systems (Wine) replace a link on CREATE_NEW with
        // FILE_FLAG_OPEN_REPARSE_POINT instead of refusing it.
        const DWORD there = GetFileAttributesW(name.c_str());
        if (how == Open::CreateNew && there != INVALID_FILE_ATTRIBUTES) return ERROR_FILE_EXISTS;
        if (how == Open::ReadWrite && there != INVALID_FILE_ATTRIBUTES && (there & FILE_ATTRIBUTE_REPARSE_POINT))
            return ERROR_CANT_RESOLVE_FILENAME;
    }
    HANDLE h = CreateFileW(name.c_str(), access, kShareAll, nullptr, disposition, flags, nullptr);
    if (h == INVALID_HANDLE_VALUE) return static_cast<int>(GetLastError());
    if (how == Open::ReadWrite) {
        // Opened as the link itself: refuse it rather than write through it.
        BY_HANDLE_FILE_INFORMATION info{};
        DWORD err = 0;
        if (!GetFileInformationByHandle(h, &info)) err = GetLastError();
        else if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) err = ERROR_CANT_RESOLVE_FILENAME;
        else if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) err = ERROR_DIRECTORY;
        if (err) {
            CloseHandle(h);
            return static_cast<int>(err);
        }
    }
    handle_ = reinterpret_cast<std::intptr_t>(h);
    return 0;
}

bool File::is_open() const { return handle_ != kClosed; }

int File::write(const void* data, std::size_t size) {
    std::uint64_t end = 0;
    if (int err = this->size(end)) return err;
    return write_at(end, data, size);
}

int File::write_at(std::uint64_t offset, const void* data, std::size_t size) {
    const auto* p = static_cast<const char*>(data);
    while (size > 0) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
        OVERLAPPED o = at(offset);
        DWORD written = 0;
        if (!WriteFile(handle_of(handle_), p, chunk, &written, &o)) return static_cast<int>(GetLastError());
        if (written == 0) return ERROR_DISK_FULL;
        p += written;
        offset += written;
        size -= written;
    }
    return 0;
}

int File::read_at(std::uint64_t offset, void* out, std::size_t n, std::size_t& got) const {
    auto* p = static_cast<char*>(out);
    got = 0;
    while (got < n) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(n - got, 1u << 30));
        OVERLAPPED o = at(offset + got);
        DWORD read = 0;
        if (!ReadFile(handle_of(handle_), p + got, chunk, &read, &o)) {
            const DWORD err = GetLastError();
            if (err == ERROR_HANDLE_EOF) break;
            return static_cast<int>(err);
        }
        if (read == 0) break;
        got += read;
    }
    return 0;
}

int File::size(std::uint64_t& out) const {
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(handle_of(handle_), &size)) return static_cast<int>(GetLastError());
    out = static_cast<std::uint64_t>(size.QuadPart);
    return 0;
}

int File::truncate(std::uint64_t size) {
    FILE_END_OF_FILE_INFO info{};
    info.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
    if (!SetFileInformationByHandle(handle_of(handle_), FileEndOfFileInfo, &info, sizeof info))
        return static_cast<int>(GetLastError());
    return 0;
}

// Windows files carry no executable flag: a program is known by its extension.
int File::set_owner_execute() { return 0; }

int File::sync() { return FlushFileBuffers(handle_of(handle_)) ? 0 : static_cast<int>(GetLastError()); }

int File::close() {
    if (handle_ == kClosed) return 0;
    return CloseHandle(handle_of(std::exchange(handle_, kClosed))) ? 0 : static_cast<int>(GetLastError());
}

}  // namespace orv::platform
