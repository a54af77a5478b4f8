// The ZIP reader: every compression method, ZIP64, 7-Zip's own archives, names as
// text, folders by attributes, bytes around the archive, and archives that are not
// ZIP at all.
#include <gtest/gtest.h>

#include "zip/archive_source.hpp"
#include "unpack/unpack.hpp"
#include "zip/entry_name.hpp"
#include "zip/reader.hpp"
#include "test_support.hpp"
#include "zip_fixture_writer.hpp"

using namespace orv;
using namespace orv::install;
namespace fs = std::filesystem;

namespace {

// Reads only the directory, without unpacking. A damaged archive makes this throw ZipError, which
// the rejection test below relies on.
std::vector<ZipEntry> read_directory(const std::string& bytes) {
    MemoryArchiveSource src(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    return read_central_directory(src);
}

// The directory is read before unpacking starts, so two kinds of failure come out: a bad directory
// leaves as a thrown ZipError, while bad entry data comes back as a failed Outcome.
Outcome<> unpack_bytes(const std::string& bytes, const fs::path& dest) {
    MemoryArchiveSource src(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    return unpack_archive(src, read_central_directory(src), dest);
}

}  // namespace

// Methods 12, 14, 93 and 95 rely on ORV_ZIP_EXTRA_CODECS: without it the fixture writer stores the
// plain bytes under those method numbers.
TEST(ZipReader, EveryMethodUnpacksToTheSameBytes) {
    const std::vector<std::pair<std::uint16_t, const char*>> methods = {
        {0, "stored"}, {8, "deflate"}, {12, "bzip2"}, {14, "lzma"}, {93, "zstd"}, {95, "xz"}};
    // Empty data is an edge case of its own: Deflate, for one, still writes a few bytes for it, so
    // the packed size is larger than the unpacked size of 0.
    const std::vector<std::string> contents = {"", "x", test::sample_text(300000, 7)};
    for (bool zip64 : {false, true}) {
        for (const auto& [method, label] : methods) {
            SCOPED_TRACE(std::string(label) + (zip64 ? " zip64" : ""));
            std::vector<test::FixtureEntry> entries;
            for (std::size_t i = 0; i < contents.size(); ++i)
                entries.push_back({"f" + std::to_string(i) + ".bin", contents[i], method});
            // A new folder for each method, so files left by an earlier round cannot satisfy the
            // comparison.
            test::TempDir dir;
            ASSERT_TRUE(test::succeeded(unpack_bytes(test::build_zip(entries, zip64), dir.path())));
            for (std::size_t i = 0; i < contents.size(); ++i)
                EXPECT_EQ(test::read_file(dir.path() / ("f" + std::to_string(i) + ".bin")), contents[i]);
        }
    }
}

// The 32-bit size and offset fields all hold 0xFFFFFFFF here, so the right values can only come
// from the ZIP64 extra field. The second local header lies at 30 (header) + 5 (name) + 28 (extra)
// + 5 (data) = 68.
TEST(ZipReader, ReadsZip64SizesAndOffsets) {
    const auto entries = read_directory(test::build_zip({{"a.txt", "hello", 0}, {"b/c.txt", "world!", 8}}, true));
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[1].name, "b/c.txt");
    EXPECT_EQ(entries[1].uncompressed_size, 6u);
    EXPECT_GT(entries[1].local_header_offset, 0u);
}

// Needs a POSIX shell and an installed 7-Zip; without the tool the test fails instead of being
// skipped.
TEST(ZipReader, UnpacksArchivesWrittenBySevenZip) {
    const std::string tool = test::seven_zip_command();
    ASSERT_FALSE(tool.empty()) << "7-Zip is not installed";
    test::TempDir work;
    const fs::path src = work.path() / "src";
    // write_file() creates no folders, so "sub" has to exist before the files are written.
    fs::create_directories(src / "sub");
    std::string random(200000, '\0');
    std::uint32_t x = 42;
    // Takes the top byte of each 32-bit state, because the low bits of such a generator repeat
    // after short periods. The fixed start value gives the same hardly compressible bytes on every
    // run.
    for (char& c : random) c = static_cast<char>((x = x * 1664525u + 1013904223u) >> 24);
    const std::vector<std::pair<std::string, std::string>> files = {
        {"text.txt", test::sample_text(400000, 3)}, {"sub/random.bin", random}, {"sub/empty", ""}};
    for (const auto& [name, data] : files) test::write_file(src / name, data);

    // Deflate64 gets its coverage here, as build_zip() has no encoder for it.
    for (const char* method : {"Deflate", "Deflate64", "BZip2", "LZMA", "Copy"}) {
        SCOPED_TRACE(method);
        const fs::path zip = work.path() / (std::string(method) + ".zip");
        // Changing into the source folder keeps the stored names relative, such as
        // "sub/random.bin", so they match the names in `files` after unpacking. The quotes keep
        // paths with spaces whole.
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
    // The end record is 22 bytes long with the directory offset at byte 16, so this changes the
    // offset's lowest byte: 40 becomes 127 in an archive of 113 bytes.
    cd_outside[cd_outside.size() - 6] = '\x7f';  // central directory offset far past the end
    std::string bad_entry = good;
    // Breaks the signature of the first directory entry but leaves the end record intact, so the
    // directory is still found and the fault shows only when its entry is parsed.
    bad_entry[good.find("PK\x01\x02")] = 'X';
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"html page", "<!DOCTYPE html><html><body>Not here</body></html>"},
        {"nothing", ""},
        {"truncated archive", good.substr(0, good.size() - 10)},
        {"directory outside the file", cd_outside},
        {"broken directory entry", bad_entry},
    };
    for (const auto& [label, bytes] : cases) {
        SCOPED_TRACE(label);
        try {
            // Must throw. Another exception type would pass the handler below and fail the test as
            // well.
            read_directory(bytes);
            ADD_FAILURE() << "accepted";
        } catch (const ZipError& e) {
            EXPECT_NE(std::string(e.what()).find("invalid Zip archive"), std::string::npos) << e.what();
        }
    }
}

TEST(ZipReader, ReportsCorruptEntriesByName) {
    const std::string text = test::sample_text(5000);
    // The local header is 30 bytes long, so substr(30, 40) below yields the one-byte name "x" and
    // the first 39 bytes of the Deflate stream, which is not a valid stream.
    std::string garbage = test::build_zip({{"x", text, 8}});
    // The entry values are name, data, method, flags, unix_mode, raw and corrupt_crc. With raw
    // set, build_zip() stores those bytes but still takes the CRC-32 and the unpacked size from
    // data.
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
        ASSERT_FALSE(unpacked.ok());
        const std::string& failure = unpacked.failure_text();
        EXPECT_NE(failure.find("\"game/data.pak\""), std::string::npos) << failure;
        EXPECT_NE(failure.find(c.expected), std::string::npos) << failure;
    }
}

TEST(ZipReader, EntryNamesBecomeUtf8Text) {
    // A Unicode Path field: version 1, the CRC-32 of the stored name, the UTF-8 name.
    auto unicode_path = [](const std::string& stored, const std::string& utf8) {
        const std::uint32_t crc = crc32(0, reinterpret_cast<const Bytef*>(stored.data()), uInt(stored.size()));
        // The header ID and size are little-endian. The size counts the version byte, four CRC
        // bytes and the name; its high byte is fixed at 0, so the name may have at most 250 bytes.
        std::string field = {char(0x75), char(0x70), char(5 + utf8.size()), 0, 1};
        for (int i = 0; i < 4; ++i) field += char((crc >> (8 * i)) & 0xFF);
        return field + utf8;
    };
    const std::string cp866 = "\x8F\x90\x88\x82\x85\x92.txt";  // "ПРИВЕТ.txt" as a Russian Windows packs it
    // A field counts only if its version is 1, its CRC-32 matches the stored name and it is
    // complete; otherwise the name is decoded as if there were no field. The last one declares 9
    // bytes but has 2. The explicit lengths keep the zero bytes inside the literals.
    const struct {
        const char* label;
        std::string stored;
        std::string extra;
        std::string name;
    } cases[] = {
        {"ASCII", "readme.txt", "", "readme.txt"},
        {"UTF-8 without the flag", "Привет/мир.txt", "", "Привет/мир.txt"},
        {"code page 866", cp866, "", "ПРИВЕТ.txt"},
        {"Unicode Path field", cp866, unicode_path(cp866, "Привет мир.txt"), "Привет мир.txt"},
        {"a field made for other bytes", cp866, unicode_path("other", "Другое.txt"), "ПРИВЕТ.txt"},
        {"a field of another version", cp866, std::string("\x75\x70\x06\x00\x02\0\0\0\0x", 10), "ПРИВЕТ.txt"},
        {"a field cut short", cp866, std::string("\x75\x70\x09\x00\x01\0", 6), "ПРИВЕТ.txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const auto* extra = reinterpret_cast<const std::uint8_t*>(c.extra.data());
        EXPECT_EQ(entry_name_text(c.stored, extra, c.extra.size()), c.name);
    }
    // The directory keeps both: the bytes it holds and the text.
    const auto directory = read_directory(test::build_zip({{cp866, "x", 0}}));
    ASSERT_EQ(directory.size(), 1u);
    EXPECT_EQ(directory[0].stored_name, cp866);
    EXPECT_EQ(directory[0].name, "ПРИВЕТ.txt");
}

TEST(ZipReader, FoldersByNameOrByAttributes) {
    // The high byte of made_by is the system: 0 DOS, 3 Unix, 10 NTFS. Unix keeps its mode in the
    // upper 16 attribute bits, and a file type there decides; with no type, as in 0x10 alone, the
    // DOS folder bit counts.
    const struct {
        const char* label;
        const char* name;
        std::uint16_t made_by;
        std::uint32_t attributes;
        bool folder;
        bool link;
    } cases[] = {
        {"trailing slash", "data/", 0x0014, 0, true, false},
        {"trailing backslash", "data\\", 0x0014, 0, true, false},
        {"DOS folder attribute", "data", 0x0014, 0x10, true, false},
        {"NTFS folder attribute", "data", 0x0A3F, 0x10, true, false},
        {"Unix folder mode", "data", 0x0314, 040755u << 16, true, false},
        {"Unix mode without a type, DOS attribute", "data", 0x0314, 0x10, true, false},
        {"Unix file mode beats a stray DOS bit", "data", 0x0314, (0100644u << 16) | 0x10, false, false},
        {"plain file", "data", 0x0014, 0x20, false, false},
        {"Unix link", "lib.so", 0x0314, 0120777u << 16, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ZipEntry e;
        e.name = c.name;
        e.made_by = c.made_by;
        e.external_attributes = c.attributes;
        EXPECT_EQ(e.is_folder(), c.folder);
        EXPECT_EQ(e.is_link(), c.link);
    }
}

TEST(ZipReader, BytesBeforeAndAfterTheArchiveAreAllowed) {
    const std::string zip = test::build_zip({{"game.exe", test::sample_text(5000), 8}, {"data/a.txt", "a", 0}});
    // Holds an end-record signature at byte 3002 that starts no real record, so the reader must
    // not settle for the first match.
    const std::string stub = "MZ" + std::string(3000, '\x90') + "PK\x05\x06 not an end record";
    const std::string zip64 = test::build_zip({{"big.pak", test::sample_text(4000, 2), 8}}, true);
    // The offsets inside each archive count from its own start, so behind the stub they are all
    // too small by 3024, the stub's length.
    const struct {
        const char* label;
        std::string bytes;
        std::vector<std::string> names;
    } cases[] = {
        {"a self-extracting stub, offsets not adjusted", stub + zip, {"game.exe", "data/a.txt"}},
        {"padding after the end record", zip + std::string(100, '\0'), {"game.exe", "data/a.txt"}},
        {"both", stub + zip + "trailer", {"game.exe", "data/a.txt"}},
        {"ZIP64 behind a stub", stub + zip64, {"big.pak"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        test::TempDir dir;
        ASSERT_TRUE(test::succeeded(unpack_bytes(c.bytes, dir.path())));
        for (const auto& name : c.names) EXPECT_TRUE(fs::is_regular_file(dir.path() / name)) << name;
    }
    // The loop only checks that the files exist; this compares the content unpacked from behind
    // the stub.
    test::TempDir dir;
    ASSERT_TRUE(test::succeeded(unpack_bytes(stub + zip, dir.path())));
    EXPECT_EQ(test::read_file(dir.path() / "game.exe"), test::sample_text(5000));
    MemoryArchiveSource src(reinterpret_cast<const std::uint8_t*>(zip.data()), zip.size());
    const std::string shifted = stub + zip;
    MemoryArchiveSource shifted_src(reinterpret_cast<const std::uint8_t*>(shifted.data()), shifted.size());
    // The result is the real position in the source, not the recorded offset, so it must move by
    // exactly the stub's length.
    EXPECT_EQ(central_directory_offset(shifted_src), central_directory_offset(src) + stub.size());
}
