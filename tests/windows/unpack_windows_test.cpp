// Unpacking a ZIP file from disk on Windows, with names the system holds in UTF-16,
// and reply bodies in the character sets a server may name.
#include <gtest/gtest.h>

#include "entry_name_cases.hpp"
#include "http/charset_decode.hpp"
#include "platform/path_text.hpp"
#include "platform/text_encoding.hpp"
#include "test_support.hpp"
#include "unpack/plan.hpp"
#include "unpack/unpack.hpp"
#include "zip/archive_source.hpp"
#include "zip/methods.hpp"
#include "zip/reader.hpp"
#include "zip_fixture_writer.hpp"

using namespace orv;
using namespace orv::install;
namespace fs = std::filesystem;

namespace {

// Builds small archives in memory, unpacks them from a file or straight from the buffer, and
// compares what lands on disk; the last test checks text conversion alone. Both unpacking tests
// read the central directory first and pass that list to unpack_archive with the same source. A
// refused or skipped entry leaves the result a success, so its absence on disk is checked
// separately. This constant is the ZIP flag bit marking a name as UTF-8.
constexpr std::uint16_t kUtf8Names = 0x0800;

// The archive and the install folder have Cyrillic names; the entries' own names
// stay ASCII here.
TEST(WindowsUnpack, WritesStoredAndDeflatedEntriesIntoACyrillicFolder) {
    test::TempDir tmp;
    const std::string text = test::sample_text(200000, 3);
    // The fields are name, content, method and flags; method 0 stores and 8 deflates. The
    // backslash name must come out as run.exe inside Game, while the ../ name, if followed, would
    // land in the temporary folder beside the destination.
    const std::string zip = test::build_zip({
        {"Game/", "", 0, kUtf8Names},
        {"Game/data/level 1.txt", text, 8, kUtf8Names},
        {"Game\\run.exe", "MZ", 0, kUtf8Names},
        {"../outside.txt", "bad", 0, kUtf8Names},
    });
    const fs::path archive = tmp.path() / platform::path_of_utf8("игра_7.zip");
    test::write_bytes(archive, zip);
    const fs::path dest = tmp.path() / platform::path_of_utf8("Игры");

    FileArchiveSource source(archive);
    ASSERT_TRUE(source.is_open()) << source.error_code();
    EXPECT_TRUE(test::succeeded(unpack_archive(source, read_central_directory(source), dest)));
    EXPECT_TRUE(test::read_bytes(dest / "Game" / "data" / "level 1.txt") == text);
    EXPECT_EQ(test::read_bytes(dest / "Game" / "run.exe"), "MZ");
    EXPECT_FALSE(fs::exists(tmp.path() / "outside.txt"));
}

TEST(WindowsUnpack, MethodsWithoutTheirLibraryInThisBuildRefuseTheArchive) {
    test::TempDir tmp;
    for (std::uint16_t method : {12, 14, 93, 95}) EXPECT_FALSE(is_supported_method(method)) << method;
    EXPECT_TRUE(is_supported_method(9)) << "Deflate64";
    const std::string zip = test::build_zip({{"a.txt", "a", 0}, {"b.bz2", "b", 12, 0, 0, "raw"}, {"c.txt", "c", 8}});
    MemoryArchiveSource source(reinterpret_cast<const std::uint8_t*>(zip.data()), zip.size());
    const Outcome<> result = unpack_archive(source, read_central_directory(source), tmp.path() / "game");
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.failure_text(), "Файл «b.bz2» в архиве сжат методом, который лаунчер не поддерживает (BZIP2)");
    EXPECT_FALSE(fs::exists(tmp.path() / "game"));
}

// The same names as on Linux, judged the same; and written for real, the safe ones
// land inside the folder and the others nowhere (on Windows "C:\...\Game" joined
// with "D:evil.dll" would be "D:evil.dll").
TEST(WindowsUnpack, UnsafeNamesAreSkippedAsOnEverySystem) {
    test::expect_entry_name_cases();
    test::TempDir tmp;
    const fs::path dest = tmp.path() / "Game";
    std::vector<test::FixtureEntry> entries;
    std::size_t safe = 0;
    for (const auto& c : test::kEntryNameCases) {
        entries.push_back({c.name, "from the archive", 0, kUtf8Names});
        if (c.path) ++safe;
    }
    const std::string zip = test::build_zip(entries);
    MemoryArchiveSource source(reinterpret_cast<const std::uint8_t*>(zip.data()), zip.size());
    ASSERT_TRUE(test::succeeded(unpack_archive(source, read_central_directory(source), dest)));
    std::size_t files = 0;
    for (const auto& item : fs::recursive_directory_iterator(tmp.path())) {
        if (!item.is_regular_file()) continue;
        ++files;
        const std::string inside = platform::utf8_of(fs::relative(item.path(), dest));
        EXPECT_FALSE(inside.starts_with("..")) << inside;
    }
    EXPECT_EQ(files, safe);
    // Nothing on the drive the entry named (Wine maps D: to the prefix's parent or nowhere).
    EXPECT_FALSE(fs::exists("D:evil.dll"));
    EXPECT_FALSE(fs::exists(fs::path("D:\\evil.dll")));
}

TEST(WindowsCharsets, ConvertThroughTheirCodePages) {
    // The UTF-16 rows differ only in byte order: U+041F is 1F 04 in the little-endian row and 04
    // 1F in the big-endian one.
    const struct {
        const char* charset;
        std::string bytes;
        std::string utf8;
    } cases[] = {
        {"windows-1251", "\xCF\xF0\xE8\xE2\xE5\xF2", "Привет"},
        {"koi8-r", "\xF0\xD2\xC9\xD7\xC5\xD4", "Привет"},
        {"cp866", "\x8F\xE0\xA8\xA2\xA5\xE2", "Привет"},
        {"iso-8859-1", "caf\xE9", "café"},
        {"utf-16le", std::string("\x1F\x04\x40\x04", 4), "Пр"},
        {"utf-16be", std::string("\x04\x1F\x04\x40", 4), "Пр"},
        {"utf-8", "ok \xD0\x9F", "ok П"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.charset);
        EXPECT_EQ(platform::convert_to_utf8(c.bytes, c.charset), c.utf8);
    }
    // An unknown name gives nullopt here, while decode_to_utf8 below hands the ASCII text back
    // unchanged.
    EXPECT_EQ(platform::convert_to_utf8("x", "x-no-such-charset"), std::nullopt);
    EXPECT_EQ(http::decode_to_utf8("\xCF\xF0", "Windows-1251"), "Пр") << "names are matched in any case";
    // The literals are split before the b because a hex escape would otherwise take it as another
    // digit.
    EXPECT_EQ(http::decode_to_utf8("a\xFF" "b", ""), "a\xEF\xBF\xBD" "b") << "invalid UTF-8 becomes U+FFFD";
    EXPECT_EQ(http::decode_to_utf8("abc", "x-unknown"), "abc");
}

}  // namespace
