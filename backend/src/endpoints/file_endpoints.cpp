// Game archives and other downloads: the data folder's files/ served by path, with
// exact Content-Length and single byte ranges (resumed downloads).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <string>

#include "endpoints/endpoints.hpp"

namespace orv::backend {
namespace {

// Used both to register the route and to cut the prefix off the path in serve_file, so the two
// stay in step.
constexpr const char* kPrefix = "/files/";

// Only plain names of letters, digits, ".", "_" and "-", joined by "/"; nothing that
// starts with a dot, so no "..", no hidden files and no way out of files/.
bool safe_relative_path(const std::string& path) {
    if (path.empty()) return false;
    std::size_t start = 0;
    // `<=` lets the loop see the empty part after a trailing slash: for "games/" start becomes 6,
    // the size, and the empty part is refused. With `<` that path would pass.
    while (start <= path.size()) {
        std::size_t slash = path.find('/', start);
        std::string part = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        // The empty part also catches a leading slash. That matters because appending an absolute
        // path with the filesystem `/` operator discards data_dir and "files".
        if (part.empty() || part.front() == '.') return false;
        for (char c : part) {
            bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '.' || c == '_' || c == '-';
            if (!ok) return false;
        }
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    return true;
}

// Both ends are inclusive, so the length is last - first + 1. An empty range cannot be expressed
// that way, and first > last, written {1, 0}, stands for "nothing to serve".
struct ByteRange {
    std::uint64_t first;
    std::uint64_t last;  // inclusive
};

std::optional<std::uint64_t> parse_number(const std::string& text) {
    // Nineteen digits are at most 9999999999999999999, which fits in 64 unsigned bits (maximum
    // 18446744073709551615), so the sum below cannot overflow. Twenty digits could.
    if (text.empty() || text.size() > 19) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return value;
}

// Reads "bytes=first-last", "bytes=first-" or "bytes=-suffix". nullopt: serve the whole
// file (no header, several ranges, or a header we do not understand). A range that
// starts beyond the end gives first > last.
std::optional<ByteRange> parse_range(const std::string& header, std::uint64_t size) {
    static const std::string kUnit = "bytes=";
    if (header.rfind(kUnit, 0) != 0) return std::nullopt;
    std::string spec = header.substr(kUnit.size());
    if (spec.find(',') != std::string::npos) return std::nullopt;
    auto dash = spec.find('-');
    if (dash == std::string::npos) return std::nullopt;
    std::string a = spec.substr(0, dash), b = spec.substr(dash + 1);
    if (a.empty()) {
        auto suffix = parse_number(b);
        if (!suffix) return std::nullopt;
        // Also keeps size - 1 below from wrapping round for an empty file.
        if (*suffix == 0 || size == 0) return ByteRange{1, 0};
        // A suffix longer than the file means all of it: "bytes=-500" gives 1500 to 1999 for 2000
        // bytes, and 0 to 299 for 300 bytes.
        std::uint64_t n = std::min(*suffix, size);
        return ByteRange{size - n, size - 1};
    }
    auto first = parse_number(a);
    if (!first) return std::nullopt;
    std::uint64_t last = size == 0 ? 0 : size - 1;
    if (!b.empty()) {
        auto given = parse_number(b);
        // A reversed range such as "5-2" counts as not understood and yields the whole file.
        // Returned as a ByteRange it would have first > last and be answered with 416.
        if (!given || *given < *first) return std::nullopt;
        last = std::min(*given, last);
    }
    // Needed for an empty file too: "bytes=0-" has first 0 and last 0 there, which would otherwise
    // promise one byte.
    if (*first >= size) return ByteRange{1, 0};
    return ByteRange{*first, last};
}

std::string content_type_of(const std::string& path) {
    auto ends_with = [&](const char* suffix) {
        std::string s(suffix);
        // The size test comes first because the subtraction would wrap for a path shorter than the
        // suffix. The match is case-sensitive, so "a.ZIP" falls through to
        // application/octet-stream.
        return path.size() >= s.size() && path.compare(path.size() - s.size(), s.size(), s) == 0;
    };
    if (ends_with(".zip")) return "application/zip";
    if (ends_with(".json")) return "application/json";
    if (ends_with(".png")) return "image/png";
    if (ends_with(".jpg") || ends_with(".jpeg")) return "image/jpeg";
    if (ends_with(".svg")) return "image/svg+xml";
    return "application/octet-stream";
}

// Every early return after the open closes fd itself; on success fd leaves in reply.file and is
// not closed here. A new early return has to close it as well.
Response serve_file(const Service& service, const Request& request) {
    std::string relative = request.path.substr(std::string(kPrefix).size());
    if (!safe_relative_path(relative)) return Response::error(404, "Файл не найден");
    auto full = service.settings.data_dir / "files" / relative;
    int fd = ::open(full.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Response::error(404, "Файл не найден");
    struct stat info {};
    // Opening a directory for reading succeeds, so the type is checked here. Asking the descriptor
    // and not the path keeps type and size tied to the file that was opened, even if the name is
    // replaced meanwhile.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return Response::error(404, "Файл не найден");
    }
    auto size = static_cast<std::uint64_t>(info.st_size);

    Response reply;
    reply.content_type = content_type_of(relative);
    reply.headers.emplace_back("Accept-Ranges", "bytes");
    std::optional<ByteRange> range;
    if (auto header = request.header("range")) range = parse_range(*header, size);
    if (range && range->first > range->last) {
        ::close(fd);
        Response refused = Response::error(416, "Запрошенный диапазон вне файла");
        refused.headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
        return refused;
    }
    if (range) {
        reply.status = 206;
        // For 2000 bytes, "bytes=1000-" becomes offset 1000 and length 1000, with Content-Range
        // "bytes 1000-1999/2000".
        reply.file = FileBody{fd, range->first, range->last - range->first + 1};
        reply.headers.emplace_back("Content-Range", "bytes " + std::to_string(range->first) + "-" +
                                                        std::to_string(range->last) + "/" + std::to_string(size));
    } else {
        reply.file = FileBody{fd, 0, size};
    }
    return reply;
}

}  // namespace

void add_file_endpoints(Router& router, Service& service) {
    router.add_prefix("GET", kPrefix, RouteMode::own,
                      [&service](const Request& request, Database&) { return serve_file(service, request); });
}

}  // namespace orv::backend
