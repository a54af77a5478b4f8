// The install pipeline's file type on Windows.
#include <gtest/gtest.h>

#include "platform/file.hpp"
#include "platform/path_text.hpp"
#include "test_support.hpp"
#include "windows_test_support.hpp"

using namespace orv;
using platform::File;
namespace fs = std::filesystem;

namespace {

// Reads up to n bytes at the offset and cuts the string to the count the read reported, so a read
// that runs past the end shows as a shorter or empty string instead of one padded with zeros. A
// non-zero code fails the test but does not stop it.
std::string read_at(const File& f, std::uint64_t offset, std::size_t n) {
    std::string out(n, '\0');
    std::size_t got = 0;
    EXPECT_EQ(f.read_at(offset, out.data(), n, got), 0);
    out.resize(got);
    return out;
}

TEST(WindowsFile, WritesAtTheEndAndAtOffsetsReadsAndTruncates) {
    test::TempDir tmp;
    const fs::path path = tmp.path() / platform::path_of_utf8("архив_7.zip");
    File f;
    ASSERT_EQ(f.open(path, File::Open::CreateNew), 0);
    ASSERT_TRUE(f.is_open());
    ASSERT_EQ(f.write("abc", 3), 0);
    ASSERT_EQ(f.write_at(0, "X", 1), 0);
    // This lands at offset 3, right behind "abc". Had the write at offset 0 moved the append
    // position to 1, the file would hold "Xdef" and the size check below would see 4 instead of 6.
    ASSERT_EQ(f.write("def", 3), 0) << "write_at leaves the end alone";
    std::uint64_t size = 0;
    ASSERT_EQ(f.size(size), 0);
    EXPECT_EQ(size, 6u);
    EXPECT_EQ(read_at(f, 0, 6), "Xbcdef");
    EXPECT_EQ(read_at(f, 4, 100), "ef") << "short only at the end";
    EXPECT_EQ(read_at(f, 100, 4), "");

    // The cut must also move the append position: "Xb" is kept and the "Z" written next goes to
    // offset 2. At the old end, 6, it would leave a gap.
    ASSERT_EQ(f.truncate(2), 0);
    ASSERT_EQ(f.write("Z", 1), 0);
    EXPECT_EQ(read_at(f, 0, 10), "XbZ");
    // Truncating to more than the present size grows the file: 3 bytes become 5 and the new ones
    // read as zeros.
    ASSERT_EQ(f.truncate(5), 0);
    ASSERT_EQ(f.size(size), 0);
    EXPECT_EQ(size, 5u);
    // The length is given because the text holds zero bytes; without it the string would end after
    // "XbZ".
    EXPECT_EQ(read_at(f, 0, 10), std::string("XbZ\0\0", 5));
    EXPECT_EQ(f.set_owner_execute(), 0);
    EXPECT_EQ(f.sync(), 0);
    EXPECT_EQ(f.close(), 0);
    EXPECT_FALSE(f.is_open());
    EXPECT_EQ(test::read_bytes(path), std::string("XbZ\0\0", 5));

    // Reopened for reading and writing, writes go on at the end.
    ASSERT_EQ(f.open(path, File::Open::ReadWrite), 0);
    // The first write after reopening goes to offset 5, the end of what is there, and not over the
    // "X" at the start.
    ASSERT_EQ(f.write("!", 1), 0);
    ASSERT_EQ(f.close(), 0);
    EXPECT_EQ(test::read_bytes(path), std::string("XbZ\0\0!", 6));

    ASSERT_EQ(f.open(path, File::Open::CreateOrTruncate), 0);
    ASSERT_EQ(f.close(), 0);
    EXPECT_EQ(test::read_bytes(path), "");
}

TEST(WindowsFile, OpeningFailsWithTheSystemsCodes) {
    test::TempDir tmp;
    test::write_bytes(tmp.path() / "there", "x");
    File f;
    EXPECT_EQ(f.open(tmp.path() / "there", File::Open::CreateNew), ERROR_FILE_EXISTS);
    EXPECT_EQ(f.open(tmp.path() / "missing", File::Open::Read), ERROR_FILE_NOT_FOUND);
    // ReadWrite needs an existing file: like Read, it reports a missing one and does not create
    // it.
    EXPECT_EQ(f.open(tmp.path() / "missing", File::Open::ReadWrite), ERROR_FILE_NOT_FOUND);
    // Even the mode that creates files does not make the parent folders, and a missing folder has
    // its own code, distinct from a missing file.
    EXPECT_EQ(f.open(tmp.path() / "no" / "dir", File::Open::CreateOrTruncate), ERROR_PATH_NOT_FOUND);
    EXPECT_FALSE(f.is_open());
    EXPECT_EQ(test::read_bytes(tmp.path() / "there"), "x");
}

TEST(WindowsFile, ALinkIsNeitherCreatedThroughNorWrittenThrough) {
    test::TempDir tmp;
    const fs::path real = tmp.path() / "real.txt";
    test::write_bytes(real, "real");
    const fs::path link = tmp.path() / "link.txt";
    if (!CreateSymbolicLinkW(link.c_str(), real.c_str(), SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE))
        GTEST_SKIP() << "this system does not let the test make a file link (error " << GetLastError() << ")";
    // Without a real reparse point the checks below would only be opening an ordinary file, so the
    // link is examined before it is used.
    const DWORD made = GetFileAttributesW(link.c_str());
    if (made == INVALID_FILE_ATTRIBUTES || !(made & FILE_ATTRIBUTE_REPARSE_POINT))
        GTEST_SKIP() << "this system made a link that it does not show as one (Wine)";
    File f;
    EXPECT_EQ(f.open(link, File::Open::CreateNew), ERROR_FILE_EXISTS);
    // Any failure will do here. What counts is that the File stays closed and the content behind
    // the link is untouched.
    EXPECT_NE(f.open(link, File::Open::ReadWrite), 0);
    EXPECT_FALSE(f.is_open());
    EXPECT_EQ(test::read_bytes(real), "real");
    EXPECT_NE(GetFileAttributesW(link.c_str()) & FILE_ATTRIBUTE_REPARSE_POINT, 0u) << "the link is still there";
}

TEST(WindowsFile, MovingHandsTheOpenFileOver) {
    test::TempDir tmp;
    File a;
    ASSERT_EQ(a.open(tmp.path() / "f", File::Open::CreateNew), 0);
    File b = std::move(a);
    // Just one of the two objects may own the open file; if the source still held it, it could be
    // closed twice.
    EXPECT_FALSE(a.is_open());
    ASSERT_TRUE(b.is_open());
    EXPECT_EQ(b.write("ok", 2), 0);
    EXPECT_EQ(b.close(), 0);
    EXPECT_EQ(test::read_bytes(tmp.path() / "f"), "ok");
}

}  // namespace
