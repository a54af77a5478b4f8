// The ZIP reader: every compression method, ZIP64, 7-Zip's own archives, and archives
// that are not ZIP at all.
#include <gtest/gtest.h>

#include "zip/archive_source.hpp"
#include "unpack/unpack.hpp"
#include "zip/reader.hpp"
#include "test_support.hpp"
#include "zip_fixture_writer.hpp"

using namespace orv;
using namespace orv::install;
namespace fs = std::filesystem;

namespace {

// The source is built over the string's own bytes and lives only for this call, so `bytes` has to
// stay unchanged until the entries are returned. A directory that cannot be read leaves here as a
// ZipError.
std::vector<ZipEntry> read_directory(const std::string& bytes) {
    MemoryArchiveSource src(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    return read_central_directory(src);
}

// Two kinds of failure come out of this helper: a bad central directory throws from
// read_central_directory before any unpacking starts, while a bad entry comes back in the Outcome.
// Tests of corrupt entries rely on the second path.
Outcome<> unpack_bytes(const std::string& bytes, const fs::path& dest) {
    MemoryArchiveSource src(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    return unpack_archive(src, read_central_directory(src), dest);
}

}  // namespace

TEST(ZipReader, EveryMethodUnpacksToTheSameBytes) {
    // The number is written into the archive as the entry's compression method; the label serves
    // only the failure trace.
    const std::vector<std::pair<std::uint16_t, const char*>> methods = {
        {0, "stored"}, {8, "deflate"}, {12, "bzip2"}, {14, "lzma"}, {93, "zstd"}, {95, "xz"}};
    // Empty and one-byte contents are the edge cases for a decoder, since a stream may end before
    // or just after its first output. The long text makes it produce output over many steps.
    const std::vector<std::string> contents = {"", "x", test::sample_text(300000, 7)};
    // Two archive forms times six methods gives twelve archives, each holding f0.bin, f1.bin and
    // f2.bin.
    for (bool zip64 : {false, true}) {
        for (const auto& [method, label] : methods) {
            SCOPED_TRACE(std::string(label) + (zip64 ? " zip64" : ""));
            std::vector<test::FixtureEntry> entries;
            for (std::size_t i = 0; i < contents.size(); ++i)
                entries.push_back({"f" + std::to_string(i) + ".bin", contents[i], method});
            // A new folder for each archive, so that files left by the previous method cannot make
            // the comparison pass.
            test::TempDir dir;
            ASSERT_TRUE(test::succeeded(unpack_bytes(test::build_zip(entries, zip64), dir.path())));
            for (std::size_t i = 0; i < contents.size(); ++i)
                EXPECT_EQ(test::read_file(dir.path() / ("f" + std::to_string(i) + ".bin")), contents[i]);
        }
    }
}

TEST(ZipReader, ReadsZip64SizesAndOffsets) {
    // The second argument asks for ZIP64 records even though both files are tiny, so the 64-bit
    // fields are read without a huge archive.
    const auto entries = read_directory(test::build_zip({{"a.txt", "hello", 0}, {"b/c.txt", "world!", 8}}, true));
    ASSERT_EQ(entries.size(), 2u);
    // The second entry is the telling one: the first starts at offset 0, so an offset that was
    // never read would look right there. "world!" is 6 bytes long.
    EXPECT_EQ(entries[1].name, "b/c.txt");
    EXPECT_EQ(entries[1].uncompressed_size, 6u);
    EXPECT_GT(entries[1].local_header_offset, 0u);
}

TEST(ZipReader, UnpacksArchivesWrittenBySevenZip) {
    // An empty command means the tool was not found, and the test then fails instead of being
    // skipped.
    const std::string tool = test::seven_zip_command();
    ASSERT_FALSE(tool.empty()) << "7-Zip is not installed";
    test::TempDir work;
    const fs::path src = work.path() / "src";
    fs::create_directories(src / "sub");
    std::string random(200000, '\0');
    // A fixed seed gives the same hard-to-compress bytes on every run. The multiplication wraps
    // modulo 2^32, and the top byte is taken because the low bits of such a generator repeat
    // quickly. The first step turns 42 into 1083814273, whose top byte is 64.
    std::uint32_t x = 42;
    for (char& c : random) c = static_cast<char>((x = x * 1664525u + 1013904223u) >> 24);
    const std::vector<std::pair<std::string, std::string>> files = {
        {"text.txt", test::sample_text(400000, 3)}, {"sub/random.bin", random}, {"sub/empty", ""}};
    for (const auto& [name, data] : files) test::write_file(src / name, data);

    for (const char* method : {"Deflate", "Deflate64", "BZip2", "LZMA", "Copy"}) {
        SCOPED_TRACE(method);
        const fs::path zip = work.path() / (std::string(method) + ".zip");
        // Changing into the source folder first keeps the names in the archive relative, such as
        // sub/random.bin, which is how they are looked up after unpacking. Each method gets its
        // own archive file, because 7-Zip's `a` command would update an existing one.
        ASSERT_EQ(test::run_command("cd '" + src.string() + "' && " + tool + " a -bso0 -bsp0 -tzip -mm=" + method +
                                    " '" + zip.string() + "' text.txt sub >/dev/null"), 0);
        const fs::path out = work.path() / (std::string("out-") + method);
        FileArchiveSource archive(zip);
        ASSERT_TRUE(archive.is_open());
        ASSERT_TRUE(test::succeeded(unpack_archive(archive, read_central_directory(archive), out)));
        for (const auto& [name, data] : files) EXPECT_EQ(test::read_file(out / name), data) << name;
    }
}

TEST(ZipReader, RejectsWhatIsNotAZipArchive) {
    const std::string good = test::build_zip({{"a.txt", "hello", 0}});
    std::string cd_outside = good;
    // An end record without a comment is 22 bytes, so this is the lowest byte of its little-endian
    // directory offset. With plain headers and no extra fields the offset goes from 40 to 127 in
    // an archive of 113 bytes.
    cd_outside[cd_outside.size() - 6] = '\x7f';  // central directory offset far past the end
    std::string bad_entry = good;
    // This is the signature of the first directory record. The end record still points at it, so
    // the reader finds the directory and has to refuse the record itself.
    bad_entry[good.find("PK\x01\x02")] = 'X';
    // The truncated case loses 10 bytes of the 22-byte end record, so no complete end record is
    // left to find.
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"html page", "<!DOCTYPE html><html><body>Not here</body></html>"},
        {"nothing", ""},
        {"truncated archive", good.substr(0, good.size() - 10)},
        {"directory outside the file", cd_outside},
        {"broken directory entry", bad_entry},
    };
    for (const auto& [label, bytes] : cases) {
        SCOPED_TRACE(label);
        // Only ZipError counts as a proper refusal. An exception of another type leaves the test
        // body and is reported as a failure.
        try {
            read_directory(bytes);
            ADD_FAILURE() << "accepted";
        } catch (const ZipError& e) {
            EXPECT_NE(std::string(e.what()).find("invalid Zip archive"), std::string::npos) << e.what();
        }
    }
}

TEST(ZipReader, ReportsCorruptEntriesByName) {
    const std::string text = test::sample_text(5000);
    std::string garbage = test::build_zip({{"x", text, 8}});
    // The sixth field of an entry supplies its raw data in the last two cases, and the seventh is
    // set in the two CRC-32 cases. `expected` is the word that tells which check or decoder gave
    // up.
    const struct {
        const char* label;
        test::FixtureEntry entry;
        const char* expected;
    } cases[] = {
        {"crc mismatch", {"game/data.pak", text, 8, 0, 0, "", true}, "CRC-32"},
        {"stored crc mismatch", {"game/data.pak", text, 0, 0, 0, "", true}, "CRC-32"},
        {"truncated deflate", {"game/data.pak", text, 8, 0, 0, garbage.substr(30, 40)}, "Deflate"},
        {"garbage xz", {"game/data.pak", text, 95, 0, 0, "not xz at all"}, "XZ"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        test::TempDir dir;
        const Outcome<> unpacked = unpack_bytes(test::build_zip({c.entry}), dir.path());
        // The directories of these archives are readable, so the error must arrive as a failed
        // Outcome. It is asserted first because the failure text is read next.
        ASSERT_FALSE(unpacked.ok());
        const std::string& failure = unpacked.failure_text();
        EXPECT_NE(failure.find("\"game/data.pak\""), std::string::npos) << failure;
        EXPECT_NE(failure.find(c.expected), std::string::npos) << failure;
    }
}
