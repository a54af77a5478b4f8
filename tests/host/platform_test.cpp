/*
 * Checks the platform layer on Linux, from pure conversions to calls that touch the disk. Drive
 * masks, mount tables, error codes and page paths are passed in as plain values, and parsed mounts
 * go on to the filter that picks install targets. The folder tests instead steer their lookups
 * through environment variables, which belong to the whole process and must be set before each
 * lookup. The remaining tests work in temporary folders on permissions, links, free space and
 * files written in place. Functions that return an error code are checked with ASSERT_FALSE or
 * EXPECT_FALSE for success, since a set code converts to true.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "platform/drive_letters.hpp"
#include "platform/platform.hpp"
#include "platform/linux/mount_table.hpp"
#include "test_support.hpp"

using namespace orv;
namespace fs = std::filesystem;

namespace {

TEST(DriveLetters, FollowTheBitsOfTheMaskInLetterOrder) {
    struct Case {
        std::uint32_t mask;
        std::vector<std::string> drives;
    };
    // Bit 0 is A, so 0b1101 (bits 0, 2 and 3) gives A, C and D. When no bit from 0 to 25 is set
    // the answer falls back to C:, which is why bit 26 alone gives C: but together with bit 1
    // gives only B:.
    const std::vector<Case> cases = {
        {0b1101, {"A:", "C:", "D:"}},
        {0, {"C:"}},
        {1u << 25, {"Z:"}},
        {1u << 26, {"C:"}},  // no drive letter beyond Z
        {(1u << 26) | (1u << 1), {"B:"}},
        {0x03FFFFFF, {"A:", "B:", "C:", "D:", "E:", "F:", "G:", "H:", "I:", "J:", "K:", "L:", "M:",
                      "N:", "O:", "P:", "Q:", "R:", "S:", "T:", "U:", "V:", "W:", "X:", "Y:", "Z:"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mask);
        EXPECT_EQ(platform::drive_letters_from_mask(c.mask), c.drives);
    }
}

TEST(MountTable, OffersWritableRealFileSystemsOfTheUserByPlace) {
    const std::string table =
        "/dev/sda1 / ext4 rw,relatime 0 0\n"
        "/dev/sdd1 /mnt/backup ext4 rw,relatime 0 0\n"
        "proc /proc proc rw,nosuid 0 0\n"
        "/dev/sdb1 /media/alice/USB\\040Stick vfat rw,nosuid,nodev 0 0\n"
        "/dev/sr0 /media/alice/CD iso9660 ro,nosuid 0 0\n"
        "tmpfs /run/media/alice/scratch tmpfs rw 0 0\n"
        "/dev/sdc1 /run/media/alice/Data ext4 rw 0 0\n"
        "/dev/sde1 /mnt/locked ext4 rw 0 0\n"
        "/dev/sdf1 /media/bob/Other ext4 rw 0 0\n"
        "/dev/sdg1 /mntx ext4 rw 0 0\n"
        "server:/share /mnt/nfs nfs4 rw,relatime 0 0\n"
        "broken line\n";
    auto mounts = platform::parse_mount_table(table);
    // Twelve lines give eleven mounts: only the broken one is dropped. Parsing keeps proc, tmpfs
    // and read-only mounts, which are left to the filter below. The table writes a space as the
    // octal escape \040.
    ASSERT_EQ(mounts.size(), 11u);
    EXPECT_EQ(mounts[3].mountPoint, "/media/alice/USB Stick");
    EXPECT_TRUE(mounts[4].readOnly);

    // The callback stands in for the test of write access and turns down /mnt/locked alone. The
    // filter itself drops the read-only CD, the tmpfs, another user's folder, and /mntx, which
    // merely begins like /mnt.
    auto targets = platform::removable_install_targets(
        mounts, "alice", [](const fs::path& p) { return p != "/mnt/locked"; });
    // Ordered by place, not by table line: /mnt/backup is second in the table but comes after both
    // media folders.
    const std::vector<fs::path> expected = {"/media/alice/USB Stick", "/run/media/alice/Data",
                                            "/mnt/backup", "/mnt/nfs"};
    EXPECT_EQ(targets, expected);
}

TEST(SystemErrorText, IsTheMessageFollowedByTheCode) {
    EXPECT_EQ(platform::system_error_text(2), "No such file or directory (os error 2)");
    EXPECT_EQ(platform::system_error_text(std::error_code(13, std::system_category())),
              "Permission denied (os error 13)");
}

TEST(PathFromPage, TurnsBackslashesIntoSeparators) {
    // On Linux a backslash is an ordinary character in a file name, so without the conversion this
    // would be a single path component.
    EXPECT_EQ(platform::path_from_page("C:\\Games\\Orv\\game.exe"), fs::path("C:/Games/Orv/game.exe"));
    EXPECT_EQ(platform::path_from_page("/home/a\\VidAdavevuz/Games\\x"),
              fs::path("/home/a/VidAdavevuz/Games/x"));
    EXPECT_EQ(platform::path_from_page(""), fs::path());
}

TEST(Folders, RoamingDataFolderIsAnAbsoluteXdgConfigHomeElseDotConfig) {
    test::TempDir tmp;
    test::ScopedEnv home("HOME", tmp.path().string());
    {
        test::ScopedEnv xdg("XDG_CONFIG_HOME", (tmp.path() / "cfg").string());
        EXPECT_EQ(platform::roaming_data_dir(), tmp.path() / "cfg");
    }
    // An empty value counts as unset, and a relative one is ignored instead of being resolved
    // against the current folder.
    for (const char* ignored : {"", "relative/cfg"}) {
        test::ScopedEnv xdg("XDG_CONFIG_HOME", ignored);
        EXPECT_EQ(platform::roaming_data_dir(), tmp.path() / ".config");
    }
    EXPECT_EQ(platform::home_dir(), tmp.path());
}

TEST(Folders, DesktopComesFromTheUsersFolderListElseHomeDesktop) {
    test::TempDir tmp;
    test::ScopedEnv home("HOME", tmp.path().string());
    test::ScopedEnv xdg("XDG_CONFIG_HOME", tmp.path().string());
    // Emptied so that a value from the real session cannot decide the result before the folder
    // list is consulted.
    test::ScopedEnv desktop("XDG_DESKTOP_DIR", "");
    EXPECT_EQ(platform::desktop_dir(), tmp.path() / "Desktop");

    // The temporary stream is closed at the end of the statement, so the text is on hand for the
    // lookup that follows.
    std::ofstream(tmp.path() / "user-dirs.dirs")
        << "# written by xdg-user-dirs-update\n"
        << "XDG_DOWNLOAD_DIR=\"$HOME/Загрузки\"\n"
        << "XDG_DESKTOP_DIR=\"$HOME/Рабочий стол\"\n";
    // The comment and the download line are passed over, $HOME is expanded and the space is kept.
    // The answer differs from the one above, so the list is read again on each call.
    EXPECT_EQ(platform::desktop_dir(), tmp.path() / "Рабочий стол");

    std::ofstream(tmp.path() / "user-dirs.dirs") << "XDG_DESKTOP_DIR=\"/srv/desk\"\n";
    EXPECT_EQ(platform::desktop_dir(), fs::path("/srv/desk"));
}

TEST(Folders, CacheFolderIsAnAbsoluteXdgCacheHomeElseDotCache) {
    test::TempDir tmp;
    test::ScopedEnv home("HOME", tmp.path().string());
    {
        test::ScopedEnv xdg("XDG_CACHE_HOME", (tmp.path() / "c").string());
        EXPECT_EQ(platform::cache_dir(), tmp.path() / "c");
    }
    test::ScopedEnv xdg("XDG_CACHE_HOME", "relative");
    EXPECT_EQ(platform::cache_dir(), tmp.path() / ".cache");
}

TEST(Folders, PrivateFolderIsMadeOwnerOnlyAndALinkIsRefused) {
    test::TempDir tmp;
    const auto mode = [](const fs::path& p) { return fs::status(p).permissions() & fs::perms::all; };

    const auto fresh = tmp.path() / "a" / "b";
    ASSERT_FALSE(platform::create_private_dir(fresh));
    EXPECT_EQ(mode(fresh), fs::perms::owner_all);

    const auto loose = tmp.path() / "loose";
    fs::create_directory(loose);
    // This makes the mode 0741; the call below must bring it down to 0700.
    fs::permissions(loose, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_exec);
    ASSERT_FALSE(platform::create_private_dir(loose));
    EXPECT_EQ(mode(loose), fs::perms::owner_all) << "an existing folder is tightened";

    const auto link = tmp.path() / "link";
    fs::create_directory_symlink(loose, link);
    // Refused even though the link leads to a folder that is already owner-only.
    EXPECT_TRUE(platform::create_private_dir(link)) << "a planted link is refused";
    std::ofstream(tmp.path() / "file") << "x";
    EXPECT_TRUE(platform::create_private_dir(tmp.path() / "file"));

    const auto space = platform::free_space(tmp.path());
    ASSERT_TRUE(space.has_value());
    EXPECT_GT(*space, 0u);
    EXPECT_FALSE(platform::free_space(tmp.path() / "missing").has_value());
}

}  // namespace

// A file written in place is there for readers at once; flush_file() then puts it on
// the disk, and only a plain file that is there.
TEST(AtomicWrite, AFileWrittenInPlaceIsReadableAndFlushedLater) {
    test::TempDir tmp;
    const fs::path target = tmp.path() / "record.json";
    // Each content replaces the one before it. The empty one comes last to show that the 14 bytes
    // of "second, longer" are cut off and not left behind.
    for (const std::string content : {"first", "second, longer", ""}) {
        ASSERT_FALSE(platform::write_file_atomically(target, content, platform::FileAccess::Usual,
                                                     platform::Durability::InPlace));
        // Read before the flush, because the content has to be visible without it.
        EXPECT_EQ(test::read_bytes(target), content);
        EXPECT_FALSE(platform::flush_file(target));
    }
    std::vector<fs::path> names;
    for (const auto& item : fs::directory_iterator(tmp.path())) names.push_back(item.path().filename());
    EXPECT_EQ(names, std::vector<fs::path>{"record.json"}) << "no temporary file is left";

    const fs::path gone = tmp.path() / "gone.json";
    EXPECT_EQ(platform::flush_file(gone).value(), ENOENT);
    EXPECT_FALSE(fs::exists(gone)) << "flushing creates nothing";
    fs::create_symlink(target, tmp.path() / "link.json");
    // ELOOP is what Linux reports when a file is opened with O_NOFOLLOW and its last component is
    // a link.
    EXPECT_EQ(platform::flush_file(tmp.path() / "link.json").value(), ELOOP) << "a link is not followed";
}
