// The desktop shortcut: the PowerShell script and .desktop texts, the target rule and
// the refusals.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "shortcut/shortcut.hpp"
#include "test_support.hpp"
#include "zip_fixture_writer.hpp"

using namespace orv;
using namespace orv::install;
namespace fs = std::filesystem;

TEST(InstallShortcut, PowerShellScriptQuotesBothPaths) {
    // Inside PowerShell single quotes only the quote itself is special and is written twice, so
    // O'Brien becomes O''Brien. The doubled backslashes are C++ escapes; the script itself holds
    // single ones.
    EXPECT_EQ(powershell_shortcut_script("C:\\Users\\O'Brien\\Desktop\\Tom's Game.lnk", "D:\\Games\\it's\\run.exe"),
              "$s=(New-Object -ComObject WScript.Shell).CreateShortcut('C:\\Users\\O''Brien\\Desktop\\Tom''s Game.lnk');"
              "$s.TargetPath='D:\\Games\\it''s\\run.exe';$s.Save()");
    // Two quotes in give six out: each is doubled, and one more encloses the text on either side.
    EXPECT_EQ(powershell_quoted("''"), "''''''");
}

TEST(InstallShortcut, DesktopEntryQuotesTheTarget) {
    // Exec goes through two layers. Quoting the argument turns $ into \$ and one backslash into
    // two; escaping the value then doubles those backslashes, so the file holds two before $HOME
    // and four between a and b. A percent sign is doubled because a single one starts a field
    // code. Name keeps its quotes as they are.
    EXPECT_EQ(desktop_entry_text("Tom's \"Game\"", "/games/it's $HOME/100%/a\\b.exe"),
              "[Desktop Entry]\n"
              "Type=Application\n"
              "Name=Tom's \"Game\"\n"
              "Exec=\"/games/it's \\\\$HOME/100%%/a\\\\\\\\b.exe\"\n"
              "Terminal=false\n");
}

TEST(InstallShortcut, TitlesThatCannotNameAFile) {
    for (const char* title : {"Tom's Game", "Игра 2", "a.b"}) EXPECT_TRUE(shortcut_title_allowed(title)) << title;
    for (const char* title : {"a/b", "a\\b", "a:b", "a*b", "a?b", "a\"b", "a<b", "a>b", "a|b", "a\tb"})
        EXPECT_FALSE(shortcut_title_allowed(title)) << title;
}

TEST(InstallShortcut, ExtensionRule) {
    const struct {
        const char* name;
        bool exe;
    } cases[] = {{"game.exe", true}, {"GAME.EXE", false}, {"game.Exe", false}, {".exe", false},
                 {"game.exe.txt", false}, {"..exe", true}, {"exe", false}, {"game.exe ", false}};
    // A match needs lower case and something before the extension: "..exe" passes with "." as its
    // stem, while ".exe" is all stem, which is also how std::filesystem splits them.
    for (const auto& c : cases) EXPECT_EQ(has_exe_extension(c.name), c.exe) << c.name;
}

TEST(InstallShortcut, TargetIsAnExeDirectlyInTheInstallFolder) {
    const struct {
        const char* label;
        std::vector<std::string> files;
        std::optional<std::string> target;
    } cases[] = {
        {"top level", {"readme.txt", "game.exe"}, "game.exe"},
        {"capitals", {"GAME.EXE"}, std::nullopt},
        {"only in a subfolder", {"bin/game.exe"}, std::nullopt},
        {"no executable", {"data.pak"}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        test::TempDir dir;
        for (const auto& f : c.files) {
            fs::create_directories((dir.path() / f).parent_path());
            test::write_file(dir.path() / f, "x");
        }
        const auto target = find_shortcut_target(dir.path());
        // Ends the test on a mismatch, so c.target is dereferenced below only when both sides hold
        // a value.
        ASSERT_EQ(target.has_value(), c.target.has_value());
        if (target) EXPECT_EQ(*target, dir.path() / *c.target);
    }
}

TEST(InstallShortcut, CreatesAnExecutableLauncherNamedAfterTheTitle) {
    test::TempDir home;
    const fs::path desktop = home.path() / "Desktop";
    const fs::path game = home.path() / "game";
    fs::create_directories(desktop);
    fs::create_directories(game);
    test::write_file(game / "run.exe", "x");
    // Has to be set before the calls below, which look up the desktop folder through it.
    test::ScopedEnv env("XDG_DESKTOP_DIR", desktop.string());

    create_desktop_shortcut(game, "Tom's Game");
    create_desktop_shortcut(game, "Bad/Title");
    const fs::path link = desktop / "Tom's Game.desktop";
    ASSERT_TRUE(fs::exists(link));
    EXPECT_EQ(test::read_file(link), desktop_entry_text("Tom's Game", (game / "run.exe").string()));
    EXPECT_NE(fs::status(link).permissions() & fs::perms::owner_exec, fs::perms::none);
    // A single item shows that the title with a slash left no file, not even under another name.
    EXPECT_EQ(std::distance(fs::directory_iterator(desktop), fs::directory_iterator()), 1);
}
