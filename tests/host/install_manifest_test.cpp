// The install manifest (what it lists, where it is kept, reading it back) and the
// verify_game command that checks a game's files against it.
#include <gtest/gtest.h>

#include "commands/commands.hpp"
#include "zip/archive_source.hpp"
#include "update/manifest.hpp"
#include "unpack/unpack.hpp"
#include "zip/reader.hpp"
#include "test_support.hpp"
#include "zip_fixture_writer.hpp"

using namespace orv;
using namespace orv::install;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

std::vector<ZipEntry> directory_of(const std::string& bytes) {
    MemoryArchiveSource src(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    return read_central_directory(src);
}

// zlib's CRC-32 started from 0, the checksum a ZIP entry also carries, so expected values are
// computed from the plain contents. The length is narrowed to uInt, which is ample for these short
// strings.
std::uint32_t crc_of(const std::string& s) {
    return static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(s.data()), static_cast<uInt>(s.size())));
}

// The per-user data folder pointed at a temporary folder.
class Manifests : public ::testing::Test {
protected:
    // home comes first because config and manifests are initialised from its path, and members are
    // built in the order they are declared. The variable is set before a test body runs, so
    // manifests land in the temporary folder.
    test::TempDir home;
    test::ScopedEnv config{"XDG_CONFIG_HOME", home.path().string()};
    test::TempDir games;
    fs::path manifests = home.path() / "dud.edodiroridu.duz" / "manifests";
};

}  // namespace

TEST_F(Manifests, ListsTheFilesUnpackingWrites) {
    // Seven entries go in and two files come out. Dropped are the folder, the entry with flag bit
    // 0 (encrypted, in ZIP terms), the one with method 98 and the path that climbs out with `..`.
    // The two bin/game.exe entries become one.
    const auto directory = directory_of(test::build_zip({
        {"bin/", "", 0},
        {"bin/game.exe", "old", 8},
        {"secret.txt", "hidden", 0, 0x0001},
        {"ppmd.txt", "other method", 98},
        {"../escape.txt", "bad", 0},
        {"data\\level.pak", "level", 12},
        {"bin/game.exe", "new!", 0},
    }));
    const auto manifest = manifest_from_directory(directory, games.path() / "Game", {"http://x/g.zip", "\"v1\"", "", 123});
    ASSERT_EQ(manifest.files.size(), 2u);
    // The backslash has become a slash. level.pak comes first since the surviving bin/game.exe
    // takes the place of its later entry, behind level.pak.
    EXPECT_EQ(manifest.files[0].path, "data/level.pak");
    // The size is that of the unpacked contents, five bytes for "level", though the entry is given
    // method 12.
    EXPECT_EQ(manifest.files[0].size, 5u);
    EXPECT_EQ(manifest.files[0].crc32, crc_of("level"));
    EXPECT_EQ(manifest.files[1].path, "bin/game.exe");  // the last of one name counts
    EXPECT_EQ(manifest.files[1].size, 4u);
    EXPECT_EQ(manifest.files[1].crc32, crc_of("new!"));
    EXPECT_EQ(manifest.installPath, (games.path() / "Game").string());
    EXPECT_EQ(manifest.archive.etag, "\"v1\"");
}

TEST_F(Manifests, IsKeptPerFolderInTheUserDataFolderAndReadsBack) {
    const fs::path folder = games.path() / "Game";
    // The byte 0xE9 followed by a dot is not valid UTF-8, so this name is read by the code page;
    // in code page 866 that byte is щ, as checked below.
    InstallManifest manifest = manifest_from_directory(
        directory_of(test::build_zip({{"a.txt", "a", 0}, {std::string("caf\xe9.txt"), "not UTF-8", 0}})), folder,
        {"http://host/game.zip", "", "Wed, 21 Oct 2015 07:28:00 GMT", 4096});
    ASSERT_FALSE(save_manifest(manifest));

    // One file in the data folder, none in the game's folder.
    ASSERT_TRUE(fs::is_directory(manifests));
    std::vector<fs::path> stored;
    for (const auto& item : fs::directory_iterator(manifests)) stored.push_back(item.path());
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0], *manifest_file_for(folder));
    // The game's folder was not created at all, so both saving and finding the manifest work from
    // the path alone.
    EXPECT_FALSE(fs::exists(folder));
    // The file holds the folder's full path, which lets a read tell its own manifest from one
    // whose file name merely coincides.
    EXPECT_NE(test::read_file(stored[0]).find(folder.string()), std::string::npos);

    // The same folder however it is written; other folders have none.
    for (const fs::path& same : {folder, fs::path(folder.string() + "/"), games.path() / "x" / ".." / "Game"}) {
        // The folder x does not exist, so `x/..` has to be resolved from the text of the path.
        SCOPED_TRACE(same.string());
        const auto lookup = load_manifest(same);
        ASSERT_EQ(lookup.state, ManifestLookup::State::Present);
        EXPECT_EQ(lookup.manifest.installPath, manifest.installPath);
        EXPECT_EQ(lookup.manifest.archive.url, "http://host/game.zip");
        EXPECT_EQ(lookup.manifest.archive.last_modified, "Wed, 21 Oct 2015 07:28:00 GMT");
        EXPECT_EQ(lookup.manifest.archive.size, 4096u);
        ASSERT_EQ(lookup.manifest.files.size(), 2u);
        // A name that is not UTF-8 is code page 866, as unpacking wrote it.
        EXPECT_EQ(lookup.manifest.files[1].path, "cafщ.txt");
        EXPECT_EQ(lookup.manifest.files[1].crc32, crc_of("not UTF-8"));
    }
    EXPECT_EQ(load_manifest(games.path() / "Other").state, ManifestLookup::State::Absent);

    ASSERT_FALSE(remove_manifest(folder));
    EXPECT_EQ(load_manifest(folder).state, ManifestLookup::State::Absent);
}

TEST_F(Manifests, ADamagedManifestIsToldApart) {
    const fs::path folder = games.path() / "Game";
    // A valid text from the real writer. The patched cases differ from it in one field, so the
    // state found is due to that field.
    const std::string good = manifest_text(manifest_from_directory(directory_of(test::build_zip({{"a", "a", 0}})), folder, {}));
    // merge_patch merges objects but replaces whole arrays, so a new `files` list takes the old
    // one's place and the other fields stay. The text is parsed anew on each call, so patches do
    // not add up.
    auto patched = [&](const json& patch) {
        json doc = json::parse(good);
        doc.merge_patch(patch);
        return doc.dump();
    };
    // A manifest that parses but names another folder counts as Absent, not Damaged: this folder
    // simply has none.
    const struct {
        const char* label;
        std::string text;
        ManifestLookup::State state;
    } cases[] = {
        {"not JSON", "{\"files\": [", ManifestLookup::State::Damaged},
        {"a later format", patched({{"format", 2}}), ManifestLookup::State::Damaged},
        {"a path that leaves the folder",
         patched({{"files", {{{"path", "../x"}, {"size", 1}, {"crc32", 1}}}}}),
         ManifestLookup::State::Damaged},
        {"another folder's (a hash collision)", patched({{"installPath", "/elsewhere"}}),
         ManifestLookup::State::Absent},
        {"intact", good, ManifestLookup::State::Present},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        test::write_bytes(*manifest_file_for(folder), c.text);
        EXPECT_EQ(load_manifest(folder).state, c.state);
    }
}

class VerifyGame : public Manifests {
protected:
    test::TestContext t;
    CommandTable table;
    fs::path folder = games.path() / "Some Game";

    void SetUp() override { register_game_files_commands(table); }

    CommandResult verify(const std::string& path) {
        return table.dispatch("verify_game", {{"installPath", path}}, t.ctx);
    }

    // Unpacks a real archive into the folder and keeps its manifest, as an install does.
    void install(const std::vector<test::FixtureEntry>& entries) {
        const std::string bytes = test::build_zip(entries);
        MemoryArchiveSource src(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
        const auto directory = read_central_directory(src);
        // A failed ASSERT leaves this helper, not the test that called it. The manifest is saved
        // after unpacking has succeeded, so a failed unpack leaves none.
        ASSERT_TRUE(test::succeeded(unpack_archive(src, directory, folder)));
        ASSERT_FALSE(save_manifest(manifest_from_directory(directory, folder, {"http://x/g.zip", "", "", bytes.size()})));
    }
};

TEST_F(VerifyGame, RunsBesideOtherCommands) { EXPECT_EQ(table.lane_of("verify_game"), Lane::Concurrent); }

TEST_F(VerifyGame, FindsMissingAndChangedFiles) {
    install({
        {"game.exe", test::sample_text(5000, 1), 8},
        {"data/", "", 0},
        {"data/level1.pak", test::sample_text(200000, 2), 8},
        {"data/level2.pak", test::sample_text(3000, 3), 0},
        {"data/level3.pak", "same size", 0},
        {"readme.txt", "read me", 8},
    });
    EXPECT_EQ(verify(folder.string()).value, json({{"missing", json::array()}, {"changed", json::array()}}));

    fs::remove(folder / "data/level1.pak");
    test::write_file(folder / "data/level2.pak", "shorter");
    test::write_file(folder / "data/level3.pak", "SAME SIZE");  // only the CRC-32 tells
    fs::remove(folder / "readme.txt");
    fs::create_directory(folder / "readme.txt");  // a folder is not the file
    // A file the manifest does not list appears in neither result.
    test::write_file(folder / "saves.dat", "not from the archive");

    const auto result = verify(folder.string());
    // Finding damage is a success of the command, and the damage is in the value. Failure means
    // that the check could not be made.
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(result.value, json({{"missing", {"data/level1.pak", "readme.txt"}},
                                  {"changed", {"data/level2.pak", "data/level3.pak"}}}));
}

TEST_F(VerifyGame, AFolderWithoutAManifestCannotBeChecked) {
    fs::create_directories(folder);
    test::write_file(folder / "game.exe", "installed by an earlier version");
    const struct {
        const char* label;
        std::function<void()> prepare;
        std::string path;
        const char* error;
    } cases[] = {
        {"installed before manifests", [] {}, folder.string(), "Нет данных для проверки: игра установлена до этой версии"},
        {"a damaged manifest", [&] { test::write_bytes(*manifest_file_for(folder), "garbage"); }, folder.string(),
         "Нет данных для проверки: сведения об установке повреждены"},
        {"no path", [] {}, "", "Путь не указан"},
    };
    // The cases run in order over one folder: the first finds no manifest, the second writes a
    // broken one, and that is still there when the third passes an empty path.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        c.prepare();
        const auto result = verify(c.path);
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.error, c.error);
    }
}

TEST_F(VerifyGame, UninstallingTheGameDropsItsManifest) {
    install({{"game.exe", "binary", 0}});
    register_game_files_commands(table);
    ASSERT_TRUE(table.dispatch("uninstall_game", {{"installPath", folder.string()}}, t.ctx).ok);
    EXPECT_EQ(load_manifest(folder).state, ManifestLookup::State::Absent);
    // With the manifest gone the command fails instead of listing game.exe as missing.
    EXPECT_FALSE(verify(folder.string()).ok);
}
