// The Windows platform layer against the real system (Wine in the test script):
// known folders, drives, error texts, UTF-8 paths, atomic replace, tree removal,
// starting programs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <fstream>

#include "platform/path_text.hpp"
#include "platform/platform.hpp"
#include "platform/process_wait.hpp"
#include "test_support.hpp"
#include "windows_test_support.hpp"

using namespace orv;
namespace fs = std::filesystem;

namespace {

// Lists every entry, so a leftover temporary file makes a comparison fail. The names are sorted
// because directory iteration has no set order.
std::vector<std::wstring> names_in(const fs::path& dir) {
    std::vector<std::wstring> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().wstring());
    std::sort(names.begin(), names.end());
    return names;
}

// Gives INVALID_FILE_ATTRIBUTES for a path that does not exist instead of throwing, which lets a
// test use it to show that something is gone.
DWORD attributes(const fs::path& p) { return GetFileAttributesW(p.c_str()); }

TEST(WindowsFolders, ComeFromTheKnownFoldersAndUserProfile) {
    const auto appdata = test::win::environment(L"APPDATA");
    const auto local = test::win::environment(L"LOCALAPPDATA");
    const auto profile = test::win::environment(L"USERPROFILE");
    ASSERT_TRUE(appdata && local && profile);
    EXPECT_EQ(platform::roaming_data_dir(), fs::path(*appdata));
    EXPECT_EQ(platform::cache_dir(), fs::path(*local));
    EXPECT_EQ(platform::home_dir(), fs::path(*profile));
    const auto desktop = platform::desktop_dir();
    ASSERT_TRUE(desktop);
    EXPECT_TRUE(fs::is_directory(*desktop)) << desktop->string();

    // USERPROFILE is read at every call.
    test::ScopedEnv other("USERPROFILE", "C:\\Users\\Другой\\");
    // The trailing separator is dropped: the variable ends in a backslash, the path returned does
    // not.
    EXPECT_EQ(platform::home_dir(), platform::path_of_utf8("C:\\Users\\Другой"));
}

TEST(WindowsFolders, TempFolderIsTheSystemsWithoutATrailingSeparator) {
    wchar_t buffer[MAX_PATH + 1];
    GetTempPathW(MAX_PATH + 1, buffer);
    std::wstring expected = buffer;
    expected.pop_back();
    EXPECT_EQ(platform::temp_dir().wstring(), expected);
    EXPECT_TRUE(fs::is_directory(platform::temp_dir()));
}

TEST(WindowsDisks, AreFixedAndRemovableDriveLettersInOrder) {
    const auto disks = platform::available_disks();
    ASSERT_FALSE(disks.empty());
    EXPECT_NE(std::find(disks.begin(), disks.end(), "C:"), disks.end());
    EXPECT_TRUE(std::is_sorted(disks.begin(), disks.end()));
    for (const auto& d : disks) {
        ASSERT_EQ(d.size(), 2u) << d;
        EXPECT_TRUE(d[0] >= 'A' && d[0] <= 'Z' && d[1] == ':') << d;
        // GetDriveTypeW wants the root folder with its trailing backslash, so "C:" is passed as
        // "C:\".
        const UINT type = GetDriveTypeW(platform::path_of_utf8(d + "\\").c_str());
        EXPECT_TRUE(type == DRIVE_FIXED || type == DRIVE_REMOVABLE) << d << " has type " << type;
        // Bit 0 of the mask stands for A, so "C:" tests bit 2, the value 4.
        EXPECT_TRUE(GetLogicalDrives() & (1u << (d[0] - 'A'))) << d;
    }
}

TEST(WindowsErrorText, IsTheSystemMessageWithoutItsLineBreakThenTheCode) {
    wchar_t buffer[512];
    // The inserts are ignored because no arguments are passed for placeholders in the message. The
    // count returned leaves out the terminating zero, so it can serve as the string's length.
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                   ERROR_FILE_NOT_FOUND, 0, buffer, 512, nullptr);
    ASSERT_GT(n, 0u);
    std::wstring message(buffer, n);
    while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r')) message.pop_back();
    const std::string expected = platform::utf8_of(fs::path(message)) + " (os error 2)";
    EXPECT_EQ(platform::system_error_text(2), expected);
    // On Windows the system category holds the system's own codes, so the number and the
    // error_code must give the same text.
    EXPECT_EQ(platform::system_error_text(std::error_code(2, std::system_category())), expected);

    const std::string unknown = platform::system_error_text(0x3FFFFF00);
    // A code the system has no message for still gives a readable text, with the number in
    // decimal: 1073741568.
    EXPECT_EQ(unknown, "Unknown error (os error " + std::to_string(0x3FFFFF00) + ")");
    // An errno value from the C library is not read as a Windows code.
    const std::string generic = platform::system_error_text(std::make_error_code(std::errc::file_too_large));
    EXPECT_EQ(generic, std::make_error_code(std::errc::file_too_large).message() + " (os error " +
                           std::to_string(EFBIG) + ")");
}

TEST(WindowsPaths, PageTextAndPathsRoundTripThroughUtf16) {
    const std::string cases[] = {"C:\\Игры\\Орв\\game.exe", "D:\\VidAdavevuz\\Games\\Tom's «Игра» ✓",
                                 "C:\\日本語\\ゲーム.exe", "\\\\server\\share\\Папка"};
    for (const auto& text : cases) {
        SCOPED_TRACE(text);
        const fs::path p = platform::path_from_page(text);
        EXPECT_EQ(platform::utf8_of(p), text);
        // A conversion through a narrow code page puts a question mark where a character does not
        // fit; going straight from UTF-8 to UTF-16 leaves none. None of the inputs contains one.
        EXPECT_EQ(p.wstring().find(L'?'), std::wstring::npos);
    }
    // The expected text is spelled out in UTF-16 units, because a round trip alone would also pass
    // if both directions made the same mistake.
    EXPECT_EQ(platform::path_from_page("C:\\Игры").wstring(), L"C:\\\u0418\u0433\u0440\u044b");
}

TEST(WindowsAtomicReplace, ReplacesTheFileAndLeavesNothingElse) {
    test::TempDir tmp;
    const fs::path target = tmp.path() / platform::path_of_utf8("игры.json");
    // The function returns an error_code, which is false on success, so ASSERT_FALSE here means
    // that the write worked.
    ASSERT_FALSE(platform::write_file_atomically(target, "first"));
    EXPECT_EQ(test::read_bytes(target), "first");
    ASSERT_FALSE(platform::write_file_atomically(target, "второй"));
    EXPECT_EQ(test::read_bytes(target), "второй");
    // Empty content is a valid write: the file stays and has no bytes, it is not removed.
    ASSERT_FALSE(platform::write_file_atomically(target, ""));
    EXPECT_EQ(test::read_bytes(target), "");
    // The target is the only entry after three writes, so no temporary file stays behind.
    EXPECT_EQ(names_in(tmp.path()), std::vector<std::wstring>{L"\u0438\u0433\u0440\u044b.json"});

    const auto missing = platform::write_file_atomically(tmp.path() / "no" / "such" / "x.json", "x");
    // Missing parent folders are not created; the caller gets the system's code for them.
    EXPECT_EQ(missing.value(), ERROR_PATH_NOT_FOUND);
}

TEST(WindowsAtomicReplace, AFileReplacedInPlaceIsReadableAndFlushedLater) {
    test::TempDir tmp;
    const fs::path target = tmp.path() / platform::path_of_utf8("манифест.json");
    // The lengths go from 5 bytes to 12 to 0, so both growing and shrinking are covered; old bytes
    // left behind the new end would show in the comparison.
    for (const std::string content : {"first", "второй", ""}) {
        ASSERT_FALSE(platform::write_file_atomically(target, content, platform::FileAccess::Usual,
                                                     platform::Durability::InPlace));
        EXPECT_EQ(test::read_bytes(target), content);
        // The flush is a separate call that comes after the replacement and opens the file by its
        // path, so it must succeed for an empty file too.
        EXPECT_FALSE(platform::flush_file(target));
    }
    EXPECT_EQ(names_in(tmp.path()), std::vector<std::wstring>{L"\u043c\u0430\u043d\u0438\u0444\u0435\u0441\u0442.json"});
    const fs::path gone = tmp.path() / "gone.json";
    EXPECT_EQ(platform::flush_file(gone).value(), ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(fs::exists(gone)) << "flushing creates nothing";
}

TEST(WindowsAtomicReplace, ATargetHeldWithoutSharingStaysAsItWas) {
    test::TempDir tmp;
    const fs::path target = tmp.path() / "games.json";
    ASSERT_FALSE(platform::write_file_atomically(target, "old"));
    {
        // The hold lives only in this inner block. It has to end before the content is read back,
        // since a file held without sharing cannot be opened by others.
        test::win::ExclusiveHold hold(target);
        ASSERT_TRUE(hold.held());
        const auto ec = platform::write_file_atomically(target, "new");
        ASSERT_TRUE(ec);
        // Which of the two codes comes back depends on the system call that meets the hold, so
        // both are accepted.
        EXPECT_TRUE(ec.value() == ERROR_SHARING_VIOLATION || ec.value() == ERROR_ACCESS_DENIED) << ec.value();
        EXPECT_NE(platform::system_error_text(ec).find("(os error "), std::string::npos);
    }
    EXPECT_EQ(test::read_bytes(target), "old");
    // A failed replacement must clean up after itself as well: only the old file is listed.
    EXPECT_EQ(names_in(tmp.path()), std::vector<std::wstring>{L"games.json"});
}

TEST(WindowsRemoveTree, ClearsReadOnlyFilesAndFoldersAtEveryDepth) {
    test::TempDir tmp;
    const fs::path root = tmp.path() / platform::path_of_utf8("Игра");
    const fs::path deep = root / "data" / platform::path_of_utf8("уровни") / "1";
    fs::create_directories(deep);
    // The files are written before they are marked, because a read-only file can no longer be
    // opened for writing.
    for (const fs::path& f : {root / "game.exe", deep / "map.bin", root / "data" / "save.dat"}) {
        test::write_bytes(f, "x");
        ASSERT_TRUE(SetFileAttributesW(f.c_str(), FILE_ATTRIBUTE_READONLY));
    }
    // Windows refuses to delete read-only files and also read-only folders, so the removal has to
    // clear the mark on both. The marks sit at several depths, and the deepest folder is hidden
    // too.
    ASSERT_TRUE(SetFileAttributesW((root / "data").c_str(), FILE_ATTRIBUTE_READONLY));
    ASSERT_TRUE(SetFileAttributesW(deep.c_str(), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));

    const auto ec = platform::remove_tree(root);
    EXPECT_FALSE(ec) << platform::system_error_text(ec);
    EXPECT_EQ(attributes(root), INVALID_FILE_ATTRIBUTES);
    // The removal takes the root itself but stops there; its parent stays.
    EXPECT_TRUE(fs::is_directory(tmp.path()));
}

TEST(WindowsRemoveTree, RefusesFilesAndMissingFoldersWithTheSystemsText) {
    test::TempDir tmp;
    test::write_bytes(tmp.path() / "file.txt", "x");
    // A path to a file is refused with a code of its own, and the file is still there afterwards.
    EXPECT_EQ(platform::remove_tree(tmp.path() / "file.txt").value(), ERROR_DIRECTORY);
    EXPECT_TRUE(fs::exists(tmp.path() / "file.txt"));
    const auto missing = platform::remove_tree(tmp.path() / "missing");
    // A folder that is already gone is reported as an error and not taken as success, so a caller
    // that does not mind has to check for this code.
    EXPECT_EQ(missing.value(), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(platform::system_error_text(missing), platform::system_error_text(2));
}

TEST(WindowsRemoveTree, AFileInUseFailsTheRemovalAndWhatRemainsStays) {
    test::TempDir tmp;
    const fs::path root = tmp.path() / "game";
    test::write_bytes(root / "running.exe", "x");
    // Declared after the temporary folder, so it is destroyed first and the file is free again by
    // the time that folder is cleaned up.
    test::win::ExclusiveHold hold(root / "running.exe");
    ASSERT_TRUE(hold.held());
    const auto ec = platform::remove_tree(root);
    ASSERT_TRUE(ec);
    EXPECT_TRUE(ec.value() == ERROR_SHARING_VIOLATION || ec.value() == ERROR_ACCESS_DENIED) << ec.value();
    EXPECT_TRUE(fs::exists(root / "running.exe"));
}

TEST(WindowsRemoveTree, RemovesALinkInsideWithoutEnteringIt) {
    test::TempDir tmp;
    const fs::path outside = tmp.path() / "outside";
    test::write_bytes(outside / "keep.txt", "keep");
    const fs::path root = tmp.path() / "game";
    fs::create_directories(root);
    const fs::path link = root / "linked";
    // A link to a folder needs the directory flag on Windows; without it a file link would be
    // made.
    if (!CreateSymbolicLinkW(link.c_str(), outside.c_str(),
                             SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE))
        GTEST_SKIP() << "this system does not let the test make a folder link (error " << GetLastError() << ")";
    // The link itself has to go, or its parent could not be removed. Going through it would delete
    // keep.txt outside the game's folder, which the last check would show.
    ASSERT_FALSE(platform::remove_tree(root));
    EXPECT_FALSE(fs::exists(root));
    EXPECT_EQ(test::read_bytes(outside / "keep.txt"), "keep");
}

TEST(WindowsPrivateDir, IsCreatedWithParentsAndRefusesAFile) {
    test::TempDir tmp;
    const fs::path dir = tmp.path() / "a" / platform::path_of_utf8("кэш");
    EXPECT_FALSE(platform::create_private_dir(dir));
    EXPECT_TRUE(fs::is_directory(dir));
    // Calling it again is allowed, so callers need not check first whether the folder exists.
    EXPECT_FALSE(platform::create_private_dir(dir)) << "an existing folder is fine";
    test::write_bytes(dir / "f", "x");
    // A file in the place of the folder is an error, unlike an existing folder.
    EXPECT_EQ(platform::create_private_dir(dir / "f").value(), ERROR_DIRECTORY);

    const auto space = platform::free_space(tmp.path());
    ASSERT_TRUE(space);
    EXPECT_GT(*space, 0u);
    // For a missing folder the result is empty, which a caller can tell apart from a full disk
    // with 0 bytes free.
    EXPECT_FALSE(platform::free_space(tmp.path() / "missing"));
}

// The probe program copied into a folder with a Cyrillic name.
fs::path copy_probe(const fs::path& folder) {
    fs::create_directories(folder);
    const fs::path exe = folder / "launch_probe.exe";
    // Without an overwrite option copy_file throws if the target exists, so each caller has to
    // pass a fresh folder.
    fs::copy_file(test::win::own_folder() / "orv_launch_probe.exe", exe);
    return exe;
}

TEST(WindowsStartDetached, StartsTheProgramInItsOwnFolderAndLetsGo) {
    test::TempDir tmp;
    const fs::path folder = tmp.path() / platform::path_of_utf8("Игры") / platform::path_of_utf8("Орв Игра");
    const fs::path exe = copy_probe(folder);
    const std::string pageText = platform::utf8_of(exe);  // what the page stored

    // Goes from path to text and back, as a stored path does, so the Cyrillic folder names and the
    // space must survive both conversions.
    ASSERT_EQ(platform::start_detached(platform::path_from_page(pageText)), 0);
    const fs::path written = folder / "launched.txt";
    // The start returns without waiting for the program, so the file can appear later and has to
    // be polled for.
    ASSERT_TRUE(test::win::wait_until([&] { return fs::exists(written); }))
        << "the program did not write launched.txt in its own folder";
    const std::string bytes = test::read_bytes(written);
    // The bytes are taken as raw UTF-16 text without a terminator. A wchar_t is 2 bytes on
    // Windows, so the count of characters is half the file's size.
    const std::wstring cwd(reinterpret_cast<const wchar_t*>(bytes.data()), bytes.size() / sizeof(wchar_t));
    EXPECT_EQ(fs::path(cwd), folder) << platform::utf8_of(fs::path(cwd)) << " / " << platform::utf8_of(folder);
}

TEST(WindowsStartDetached, AMissingProgramGivesTheNotFoundCode) {
    test::TempDir tmp;
    EXPECT_EQ(platform::start_detached(tmp.path() / "missing.exe"), ERROR_FILE_NOT_FOUND);
    // A bare name and an empty path end with the same code as a full path to a missing file, so
    // callers have one case to handle.
    EXPECT_EQ(platform::start_detached("orv-no-such-program-anywhere"), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(platform::start_detached(fs::path()), ERROR_FILE_NOT_FOUND);
}

TEST(WindowsRunAndWait, ReturnsTheExitStatusAndEndsAProgramAtTheLimit) {
    test::TempDir tmp;
    const std::string exe = platform::utf8_of(copy_probe(tmp.path() / platform::path_of_utf8("проба")));
    // The program's own exit status comes back unchanged; the limit plays no part when the program
    // ends in time.
    EXPECT_EQ(platform::run_and_wait(exe, {"exit", "7"}, std::chrono::seconds(120)), 7);
    // A program that could not be started has a result of its own, here and in the timeout below,
    // so neither is mistaken for the 7 above.
    EXPECT_EQ(platform::run_and_wait(platform::utf8_of(tmp.path() / "missing.exe"), {}, std::chrono::seconds(5)),
              platform::kRunNotStarted);

    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(platform::run_and_wait(exe, {"sleep"}, std::chrono::milliseconds(300)), platform::kRunTimedOut);
    // The limit was 300 milliseconds; this much looser bound shows that the call returned because
    // of it, without failing on a slow machine.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(120));
}

}  // namespace
