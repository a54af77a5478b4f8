// Unpacking: unsafe names, folder order, duplicates, skipped entries, file modes and
// failures to write.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <set>

#include "entry_name_cases.hpp"
#include "folder_snapshot.hpp"
#include "full_device.hpp"
#include "platform/path_text.hpp"
#include "zip/archive_source.hpp"
#include "unpack/unpack.hpp"
#include "zip/reader.hpp"
#include "test_support.hpp"
#include "zip_fixture_writer.hpp"

using namespace orv;
using namespace orv::install;
namespace fs = std::filesystem;

namespace {

// Runs the worker path with default options. The central directory is read in a separate step and
// handed over, so a test can also read it through one source and unpack through another.
Outcome<> unpack_bytes(const std::string& bytes, const fs::path& dest) {
    MemoryArchiveSource src(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    return unpack_archive(src, read_central_directory(src), dest);
}

// Gives the entry list alone, for a test whose unpacking source must not see the reads of the
// directory.
std::vector<ZipEntry> read_directory(const std::string& bytes) {
    MemoryArchiveSource src(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    return read_central_directory(src);
}

// Every regular file below root, as relative paths.
std::set<std::string> files_below(const fs::path& root) {
    // A sorted set makes the comparison independent of the order in which the file system lists
    // entries. Folders are left out, so an empty one does not show up here. Paths use forward
    // slashes and can be compared with literals such as "game/a.txt". The iterator throws if root
    // does not exist, which fails the calling test.
    std::set<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file()) out.insert(fs::relative(e.path(), root).generic_string());
    return out;
}

}  // namespace

// The destination sits one level below the temporary root. A name that climbs out with ".." would
// therefore land in the root, where files_below(root) sees it as an extra path. The set must match
// exactly, so a stray file and a missing good one both fail the test.
TEST(InstallUnpack, UnsafeNamesAreSkippedAndNothingLandsOutside) {
    test::TempDir root;
    const fs::path dest = root.path() / "game";
    std::vector<test::FixtureEntry> entries;
    std::set<std::string> expected;
    for (const auto& c : test::kEntryNameCases) {
        entries.push_back({c.name, "from the archive", 0});
        // A case with a path is a name that must be unpacked, at that path. A case without one
        // must be skipped, so it adds nothing to the expected set.
        if (c.path) expected.insert("game/" + *c.path);
    }
    // The length 12 is needed: built from the literal alone, the string would end at the zero byte
    // and become the harmless name "nul". The name is not added to the expected set, so the entry
    // must be skipped while the unpacking as a whole still succeeds.
    entries.push_back({std::string("nul\0byte.txt", 12), "bad", 0});
    ASSERT_TRUE(test::succeeded(unpack_bytes(test::build_zip(entries), dest)));
    EXPECT_EQ(files_below(root.path()), expected);
    // An absolute name would land outside the temporary root, where files_below cannot see it, so
    // it needs a check of its own. A file or folder /abs that already exists on the machine fails
    // this too.
    EXPECT_FALSE(fs::exists("/abs"));
}

TEST(InstallUnpack, SafeRelativePaths) { test::expect_entry_name_cases(); }

TEST(InstallUnpack, FoldersFileOrderAndDuplicates) {
    test::TempDir dir;
    // The third field is the ZIP compression method: 8 is Deflate, 0 is stored. The two copies of
    // bin/game.exe use different methods, so the winner has to be right in both content and
    // decoding.
    const auto archive = test::build_zip({
        {"bin/game.exe", "v1", 8},   // listed before its folder
        {"bin/", "", 0},
        {"empty/", "", 0},
        {"docs\\readme.txt", "readme", 0},
        {"bin/game.exe", "v2", 0},   // a duplicate name: the last one wins
    });
    ASSERT_TRUE(test::succeeded(unpack_bytes(archive, dir.path())));
    EXPECT_EQ(test::read_file(dir.path() / "bin/game.exe"), "v2");
    // The archive spells this name with a backslash, which must act as a folder separator and not
    // become part of a file name.
    EXPECT_EQ(test::read_file(dir.path() / "docs/readme.txt"), "readme");
    EXPECT_TRUE(fs::is_directory(dir.path() / "empty"));
}

TEST(InstallUnpack, OverAnEarlierInstallReplacesOnlyFilesOfTheSameName) {
    test::TempDir dir;
    // The old content has 28 characters and the new one 3. If the file were overwritten without
    // being cut to length, 25 old characters would stay behind "new" and the comparison below
    // would fail.
    test::write_file(dir.path() / "game.exe", "an old and longer executable");
    test::write_file(dir.path() / "saves.dat", "keep me");
    ASSERT_TRUE(test::succeeded(unpack_bytes(test::build_zip({{"game.exe", "new", 8}}), dir.path())));
    EXPECT_EQ(test::read_file(dir.path() / "game.exe"), "new");
    EXPECT_EQ(test::read_file(dir.path() / "saves.dat"), "keep me");
}

TEST(InstallUnpack, AnEntryThatCannotBeUnpackedRefusesTheArchiveBeforeAnythingIsWritten) {
    // The fourth field holds the entry's flags, where bit 0x0001 marks encryption. The AES case
    // has both that bit and method 99, and must be reported as encrypted, not as an unsupported
    // method. Method 42 has no name to show, so its number appears in the text.
    const struct {
        const char* label;
        test::FixtureEntry entry;
        const char* text;
    } cases[] = {
        {"ZipCrypto", {"data/level1.pak", "hidden", 8, 0x0001}, "Файл «data/level1.pak» в архиве зашифрован"},
        {"WinZip AES", {"data/level1.pak", "aes", 99, 0x0001}, "Файл «data/level1.pak» в архиве зашифрован"},
        {"PPMd", {"data/level1.pak", "ppmd", 98},
         "Файл «data/level1.pak» в архиве сжат методом, который лаунчер не поддерживает (PPMd)"},
        {"a method without a name", {"data/level1.pak", "?", 42},
         "Файл «data/level1.pak» в архиве сжат методом, который лаунчер не поддерживает (метод 42)"},
    };
    for (const auto& c : cases) {
        for (bool in_order : {false, true}) {
            SCOPED_TRACE(std::string(c.label) + (in_order ? ", in order" : ", workers"));
            // Readable entries come first; an unsafe name that cannot be read is skipped
            // as every unsafe name is, and only the first unreadable entry is named.
            const std::string archive = test::build_zip({{"first.txt", "plain", 8},
                                                         {"../outside.pak", "x", 98},
                                                         c.entry,
                                                         {"other.pak", "x", 98}});
            test::TempDir dir;
            MemoryArchiveSource src(reinterpret_cast<const std::uint8_t*>(archive.data()), archive.size());
            const auto entries = read_central_directory(src);
            const Outcome<> result = in_order ? unpack_archive_in_order(src, entries, dir.path() / "game")
                                              : unpack_archive(src, entries, dir.path() / "game");
            ASSERT_FALSE(result.ok());
            EXPECT_EQ(result.failure_text(), c.text);
            // Not even the destination folder may be created, so the check of all entries has to
            // come before the first folder is made.
            EXPECT_FALSE(fs::exists(dir.path() / "game"));
        }
    }
    // Folder entries carry no data to decode.
    test::TempDir dir;
    // The folder entry has the encryption bit set and is still accepted. A check that looked at
    // the flags without first asking whether the entry is a folder would refuse this archive.
    ASSERT_TRUE(test::succeeded(unpack_bytes(test::build_zip({{"maps/", "", 0, 0x0001}, {"a.txt", "a", 0}}), dir.path())));
    EXPECT_TRUE(fs::is_directory(dir.path() / "maps"));
}

TEST(InstallUnpack, LinksNeverLeadOutsideTheFolder) {
    test::TempDir root;
    const fs::path dest = root.path() / "game";
    const fs::path outside = root.path() / "outside";
    fs::create_directories(dest);
    fs::create_directories(outside);
    test::write_file(outside / "victim.dll", "keep me");
    // Left in the folder by an earlier install or by anyone: a link where a file goes,
    // and one where a folder goes.
    fs::create_symlink(outside / "victim.dll", dest / "game.dll");
    fs::create_symlink(outside, dest / "plugins");
    // The fifth field is the Unix mode. In 0120777 the part 0120000 is the file type of a symbolic
    // link, and the entry's data is the link's target.
    const std::string archive = test::build_zip({
        // A link entry to a target outside, and one inside: both become small files
        // holding the target's text.
        {"escape", "../outside/victim.dll", 0, 0, 0120777},
        {"lib.so", "lib.so.1", 0, 0, 0120777},
        {"game.dll", "new dll", 8},
        {"plugins/victim.dll", "planted", 8},
        // A later entry under the link entry's name writes no file outside either.
        {"escape", "replaced", 0},
    });
    // Both passes unpack into the same dest. The pass with workers meets the two links made above,
    // and the in-order pass then runs over what the first one left, so the order of the two values
    // matters.
    for (bool in_order : {false, true}) {
        SCOPED_TRACE(in_order ? "in order" : "workers");
        MemoryArchiveSource src(reinterpret_cast<const std::uint8_t*>(archive.data()), archive.size());
        const auto entries = read_central_directory(src);
        ASSERT_TRUE(test::succeeded(in_order ? unpack_archive_in_order(src, entries, dest)
                                             : unpack_archive(src, entries, dest)));
        EXPECT_EQ(test::read_file(outside / "victim.dll"), "keep me");
        EXPECT_EQ(files_below(outside), std::set<std::string>{"victim.dll"});
        // is_symlink looks at the path itself, while reading a file follows links. Right content
        // alone would not show that plugins had become a real folder, so the links are checked
        // separately.
        for (const char* name : {"escape", "lib.so", "game.dll", "plugins"})
            EXPECT_FALSE(fs::is_symlink(dest / name)) << name;
        EXPECT_EQ(test::read_file(dest / "escape"), "replaced");
        EXPECT_EQ(test::read_file(dest / "lib.so"), "lib.so.1");
        EXPECT_EQ(test::read_file(dest / "game.dll"), "new dll");
        EXPECT_EQ(test::read_file(dest / "plugins/victim.dll"), "planted");
    }
}

TEST(InstallUnpack, GivesOwnerExecuteOnlyWhenTheEntryHasIt) {
    test::TempDir dir;
    // 0100755 and 0100644 are regular files with and without the execute bit. 0104777 adds setuid
    // and write access for everybody, to show which bits of the archive's mode reach the disk.
    const auto archive = test::build_zip({
        {"run.sh", "#!/bin/sh\n", 0, 0, 0100755},
        {"data.txt", "data", 0, 0, 0100644},
        {"setuid", "x", 0, 0, 0104777},
    });
    ASSERT_TRUE(test::succeeded(unpack_bytes(archive, dir.path())));
    auto mode = [&](const char* name) {
        // The structure starts zeroed, so if stat fails the mode reads as 0 and the checks that
        // expect the execute bit fail.
        struct stat st {};
        ::stat((dir.path() / name).c_str(), &st);
        // Drops the file type and keeps the permission bits together with setuid, setgid and
        // sticky. A mask of 0777 would hide the setuid bit checked below.
        return st.st_mode & 07777;
    };
    EXPECT_TRUE(mode("run.sh") & S_IXUSR);
    EXPECT_FALSE(mode("data.txt") & S_IXUSR);
    EXPECT_TRUE(mode("setuid") & S_IXUSR);
    EXPECT_FALSE(mode("setuid") & (S_ISUID | S_IWOTH));  // nothing else is applied
}

TEST(InstallUnpack, AFileThatCannotBeWrittenEndsUnpackingWithItsName) {
    if (!test::can_make_devices()) GTEST_SKIP() << "a full disk is a device node here, which needs root";
    const struct {
        const char* label;
        std::function<void(const fs::path&)> prepare;
        const char* os_text;
    } cases[] = {
        // The disk fills up: /dev/full refuses every write with ENOSPC.
        {"disk full", [](const fs::path& d) { ASSERT_TRUE(test::make_full_device(d / "big.pak")); }, "os error 28"},
        // A file stands where the entry's folder should be (fails even for root).
        {"cannot create", [](const fs::path& d) { test::write_file(d / "data", "a file"); }, "os error 20"},
    };
    for (const auto& c : cases) {
        // The entry name has to fit what prepare() puts in the way. The full device is the node
        // big.pak itself, while the other case needs an entry inside "data", which prepare()
        // creates as a plain file.
        const std::string name = std::string(c.label) == "disk full" ? "big.pak" : "data/level1.pak";
        const std::string archive = test::build_zip({{name, test::sample_text(100000), 8}, {"after.txt", "x", 0}});
        // Workers may have written later entries by the time one fails; entry by entry,
        // nothing after the failure is touched.
        for (bool in_order : {false, true}) {
            SCOPED_TRACE(std::string(c.label) + (in_order ? ", in order" : ", workers"));
            test::TempDir dir;
            c.prepare(dir.path());
            MemoryArchiveSource src(reinterpret_cast<const std::uint8_t*>(archive.data()), archive.size());
            const auto entries = read_central_directory(src);
            const Outcome<> result = in_order ? unpack_archive_in_order(src, entries, dir.path())
                                              : unpack_archive(src, entries, dir.path(), UnpackOptions{});
            ASSERT_FALSE(result.ok());
            // The text must hold both the quoted entry name and the system's error number: 28 is
            // ENOSPC, 20 is ENOTDIR.
            EXPECT_NE(result.failure_text().find("\"" + name + "\""), std::string::npos) << result.failure_text();
            EXPECT_NE(result.failure_text().find(c.os_text), std::string::npos) << result.failure_text();
            if (in_order) EXPECT_FALSE(fs::exists(dir.path() / "after.txt"));
        }
    }
}

namespace {

// The default limit is taken from UnpackOptions itself, so tests that do not pass one follow any
// change to it. Passing 0 makes unpacking stream its entries instead of decoding them whole in
// memory.
Outcome<> unpack_with(const std::string& bytes, const fs::path& dest, unsigned workers,
                      std::size_t whole_entry_memory = UnpackOptions{}.whole_entry_memory) {
    MemoryArchiveSource src(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    UnpackOptions options;
    options.workers = workers;
    options.whole_entry_memory = whole_entry_memory;
    return unpack_archive(src, read_central_directory(src), dest, options);
}

// The in-order path serves as the reference: the tests below compare the outcome of the workers
// with its result and do not spell out the expected text.
Outcome<> unpack_one_by_one(const std::string& bytes, const fs::path& dest) {
    MemoryArchiveSource src(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    return unpack_archive_in_order(src, read_central_directory(src), dest);
}

}  // namespace

// Whichever worker fails first in time, the reported error must be that of the entry that comes
// first in the directory. This keeps the message the same from run to run and for any number of
// workers.
TEST(InstallUnpack, WorkersReportTheFirstFailingEntryInDirectoryOrder) {
    if (!test::can_make_devices()) GTEST_SKIP() << "a full disk is a device node here, which needs root";
    // The first failure is a large entry that takes long to decode; the second a tiny
    // one that fails at once, so with several workers it fails first in time.
    const std::string big = test::sample_text(3000000, 5);
    const struct {
        const char* label;
        std::vector<test::FixtureEntry> failing;  // first, second
        std::function<void(const fs::path&)> prepare;
    } cases[] = {
        {"corrupt data, then a full disk",
         {{"big.pak", big, 8, 0, 0, "", true}, {"full.dat", "x", 0}},
         [](const fs::path& d) { ASSERT_TRUE(test::make_full_device(d / "full.dat")); }},
        {"a full disk, then corrupt data",
         {{"full.dat", big, 8}, {"small.pak", "tiny", 8, 0, 0, "", true}},
         [](const fs::path& d) { ASSERT_TRUE(test::make_full_device(d / "full.dat")); }},
        {"a file that cannot be created, then corrupt data",
         {{"blocked/file.dat", big, 8}, {"small.pak", "tiny", 0, 0, 0, "", true}},
         [](const fs::path& d) { test::write_file(d / "blocked", "a file where a folder must go"); }},
    };
    for (const auto& c : cases) {
        std::vector<test::FixtureEntry> entries;
        // The archive holds 26 entries: 0 to 11 are good, 12 is the first failure, 13 to 24 are
        // small good ones and 25 is the second failure. While one worker is busy with entry 12,
        // the others can run through the small ones and reach entry 25.
        for (int i = 0; i < 12; ++i) entries.push_back({"before" + std::to_string(i) + ".txt", test::sample_text(20000, i), 8});
        entries.push_back(c.failing[0]);
        for (int i = 0; i < 12; ++i) entries.push_back({"between" + std::to_string(i) + ".txt", "b", 8});
        entries.push_back(c.failing[1]);
        const std::string archive = test::build_zip(entries);

        // The reference and each run use different temporary folders, yet their texts are compared
        // for equality. A failure text must therefore name the entry and not the full path on
        // disk.
        test::TempDir reference;
        c.prepare(reference.path());
        const Outcome<> expected = unpack_one_by_one(archive, reference.path());
        ASSERT_FALSE(expected.ok());
        // Makes sure that the reference stopped at the first failing entry. Without this, a case
        // that failed for some other reason would still compare equal below.
        ASSERT_NE(expected.failure_text().find("\"" + c.failing[0].name + "\""), std::string::npos)
            << expected.failure_text();
        for (unsigned workers : {1u, 2u, 4u, 8u}) {
            SCOPED_TRACE(std::string(c.label) + ", workers " + std::to_string(workers));
            test::TempDir dir;
            c.prepare(dir.path());
            const Outcome<> result = unpack_with(archive, dir.path(), workers);
            EXPECT_EQ(test::failure_of(result), expected.failure_text());
            // A failure may stop later entries but not earlier ones: entries 0 to 11 must be
            // complete even if another worker had already failed at entry 25 while they were being
            // written.
            for (int i = 0; i < 12; ++i)  // everything before the failure is there
                EXPECT_EQ(test::read_file(dir.path() / ("before" + std::to_string(i) + ".txt")), test::sample_text(20000, i));
        }
    }
}

TEST(InstallUnpack, WorkersAgreeWithOneByOneUnpacking) {
    const std::string text = test::sample_text(70000, 3);
    std::string garbage = test::build_zip({{"x", text, 8}});
    // No case states its own outcome. Each must end as it does one by one, which covers rules that
    // depend on entry order, such as a later duplicate replacing an earlier one or a file and a
    // folder competing for one name.
    const struct {
        const char* label;
        std::vector<test::FixtureEntry> entries;
    } cases[] = {
        {"a corrupt CRC-32 in an entry decoded whole", {{"a.txt", "a", 8}, {"game/data.pak", text, 8, 0, 0, "", true}}},
        {"a truncated Deflate stream", {{"game/data.pak", text, 8, 0, 0, garbage.substr(30, 40)}}},
        {"a corrupt entry overwritten by a later one of the same name",
         {{"game/data.pak", text, 8, 0, 0, "", true}, {"other.txt", "o", 0}, {"game/data.pak", "good", 8}}},
        {"a later good entry of the same name wins", {{"data.pak", "old", 8}, {"DATA.PAK", "case", 8}, {"data.pak", "new", 0}}},
        {"a file where a folder must go, then a file inside it", {{"data", "file", 0}, {"data/level.pak", "x", 0}}},
        {"a folder, then a file of its name", {{"data/", "", 0}, {"data", "file", 0}, {"after.txt", "a", 0}}},
        {"an executable", {{"bin/run.sh", "#!/bin/sh\n", 8, 0, 0100755}, {"bin/data", "d", 8, 0, 0100644}}},
    };
    for (const auto& c : cases) {
        const std::string archive = test::build_zip(c.entries);
        test::TempDir reference;
        const Outcome<> expected = unpack_one_by_one(archive, reference.path());
        // Each archive is unpacked with both settings, so decoding an entry whole in memory and
        // streaming it have to agree on results and on failure texts.
        for (std::size_t memory : {std::size_t(0), UnpackOptions{}.whole_entry_memory}) {
            SCOPED_TRACE(std::string(c.label) + (memory ? "" : ", streaming only"));
            test::TempDir dir;
            const Outcome<> result = unpack_with(archive, dir.path(), 4, memory);
            EXPECT_EQ(result.ok(), expected.ok());
            EXPECT_EQ(test::failure_of(result), test::failure_of(expected));
            // Trees are compared only after success, since after a failure workers may have
            // written entries that the in-order run did not reach. EXPECT_TRUE around the
            // comparison reports a mismatch without printing the contents of both trees.
            if (expected.ok()) EXPECT_TRUE(test::folder_snapshot(dir.path()) == test::folder_snapshot(reference.path()));
            struct stat st {};
            // Only the last case has bin/run.sh. In the others stat fails and the check is
            // skipped.
            if (::stat((dir.path() / "bin/run.sh").c_str(), &st) == 0) EXPECT_TRUE(st.st_mode & S_IXUSR);
        }
    }
}

TEST(InstallUnpack, ACancelledUnpackingStopsAndSaysSo) {
    const std::string archive = test::build_zip({{"a/b.txt", "b", 8}, {"c.txt", test::sample_text(2000000), 8}});
    CancelToken cancel;
    // The token is set before unpacking starts, so both paths must look at it before they create
    // anything.
    cancel.cancel();
    for (unsigned workers : {0u, 1u}) {
        SCOPED_TRACE(workers);
        test::TempDir dir;
        MemoryArchiveSource src(reinterpret_cast<const std::uint8_t*>(archive.data()), archive.size());
        UnpackOptions options;
        options.cancel = &cancel;
        options.workers = workers;
        EXPECT_EQ(test::failure_of(unpack_archive(src, read_central_directory(src), dir.path(), options)),
                  "Установка отменена");
        EXPECT_EQ(test::failure_of(unpack_archive_in_order(src, read_central_directory(src), dir.path(), &cancel)),
                  "Установка отменена");
        // Checked once both paths have run into this folder. Being empty means that not even the
        // folder "a" of the first entry was made.
        EXPECT_TRUE(fs::is_empty(dir.path()));
    }
}

namespace {

// Archive bytes that cancel once a block of data past `trigger` is read (local headers
// are small and do not count), as a player who cancels while a large entry is being
// written.
class CancellingSource : public ArchiveSource {
public:
    CancellingSource(const std::string& bytes, std::uint64_t trigger, CancelToken& cancel)
        : bytes_(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), trigger_(trigger), cancel_(cancel) {}
    std::uint64_t size() const override { return bytes_.size(); }
    std::size_t read_at(std::uint64_t offset, void* out, std::size_t n) const override {
        // The token is set before the read, but the read still delivers its bytes, so the source
        // reports no error. The unpacker has to notice the token by itself, between two blocks.
        if (offset > trigger_ && n >= 4096) cancel_.cancel();
        return bytes_.read_at(offset, out, n);
    }

private:
    MemoryArchiveSource bytes_;
    std::uint64_t trigger_;
    // The same token that the test hands to the unpacker. It is held by reference, so it must
    // outlive this source; the reference also lets the const read_at set it.
    CancelToken& cancel_;
};

}  // namespace

TEST(InstallUnpack, ACancelInsideALargeEntryStopsBeforeItsNextBlock) {
    const std::string big = test::sample_text(4000000, 6);
    // big.bin is stored without compression, so its text stands in the archive as it is. The
    // search in the next line depends on that, and so does the large size of its data there.
    const std::string archive = test::build_zip({{"a.txt", "a", 8}, {"big.bin", big, 0}, {"c.txt", "c", 8}});
    const std::uint64_t trigger = archive.find("entry-") + 200000;  // inside big.bin's data
    for (bool in_order : {false, true}) {
        SCOPED_TRACE(in_order ? "in order" : "one worker");
        test::TempDir dir;
        // The directory is read first: its end lies past the trigger.
        const auto entries = read_directory(archive);
        CancelToken cancel;
        CancellingSource src(archive, trigger, cancel);
        UnpackOptions options;
        options.cancel = &cancel;
        // With a single worker the entries are taken in turn: a.txt is finished before the cancel
        // and c.txt is not yet begun. A second worker could write c.txt while big.bin is being
        // read, and the last check would fail.
        options.workers = 1;
        const Outcome<> result = in_order ? unpack_archive_in_order(src, entries, dir.path(), &cancel)
                                          : unpack_archive(src, entries, dir.path(), options);
        EXPECT_EQ(test::failure_of(result), "Установка отменена");
        EXPECT_EQ(test::read_file(dir.path() / "a.txt"), "a");
        // The unfinished file stays on disk: file_size throws if it is missing. It must be shorter
        // than the full 4000000 bytes, since the cancel comes about 200000 bytes into the data.
        EXPECT_LT(fs::file_size(dir.path() / "big.bin"), big.size());
        EXPECT_FALSE(fs::exists(dir.path() / "c.txt"));
    }
}
