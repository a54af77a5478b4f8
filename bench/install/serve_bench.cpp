// Benchmark helper (not a test): serves one archive on loopback with the host tests'
// range server, optionally limited to a rate, until its standard input closes. Prints
// "port=N" once it listens. Used by run.sh for the rate-limited install.
//   orv_bench_serve <zip> <MB per second, 0: unlimited>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "range_archive_server.hpp"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <zip> <MB/s>\n", argv[0]);
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    std::string archive((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    orv::test::RangeArchiveServer server(orv::test::RangeArchiveServer::version(std::move(archive), "\"bench\""));
    const double rate = std::atof(argv[2]);
    // A hundredth of a second's worth of bytes, then a 10 ms pause (500,000 bytes at
    // 50 MB/s); sending them adds a little, so the rate is a ceiling.
    if (rate > 0) server.pace(static_cast<std::size_t>(rate * 10000.0), std::chrono::milliseconds(10));
    const std::string url = server.url();
    std::printf("url=%s\n", url.c_str());
    std::fflush(stdout);
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    return 0;
}
