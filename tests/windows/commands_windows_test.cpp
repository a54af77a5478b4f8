// The page's commands on Windows, driven as the shell drives them: through the command
// table and its lanes, with a recording event sink in place of a window. The sign-in
// record reaches games through the game API; game files commands start and delete
// real programs and folders.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>

#include "commands/commands.hpp"
#include "game_api/local_game_api.hpp"
#include "game_api_raw_client.hpp"
#include "platform/path_text.hpp"
#include "platform/platform.hpp"
#include "shell/command_lanes.hpp"
#include "test_support.hpp"
#include "windows_test_support.hpp"

using namespace orv;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// gtest builds a new fixture for every test, so the sign-in and the recorded events of one test do
// not reach another.
class WindowsCommands : public ::testing::Test {
protected:
    // The lanes already exist when this body runs, but nothing is submitted until a test calls
    // call(), and by then the table is filled.
    WindowsCommands() {
        register_session_commands(table);
        register_game_files_commands(table);
        register_game_data_commands(table);
    }

    // Submits a call to the lanes as the bridge does and waits for its answer.
    CommandResult call(const std::string& command, const json& args = json::object()) {
        // The promise is shared with the callback because an answer may arrive after a timed-out
        // call() has returned. A promise also cannot be copied, while a shared pointer to it can
        // be captured freely.
        auto answer = std::make_shared<std::promise<CommandResult>>();
        auto future = answer->get_future();
        lanes.submit(command, args, [answer](CommandResult r) { answer->set_value(std::move(r)); });
        if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
            ADD_FAILURE() << command << " did not answer";
            // Returned after the recorded failure so that the caller has a result to look at; its
            // `ok` is false.
            return CommandResult::failure("no answer");
        }
        return future.get();
    }

    // The lanes are built from the table and the context, so both must be declared before them:
    // members are constructed in this order and destroyed in reverse.
    CommandTable table;
    test::TestContext t;
    CommandLanes lanes{table, t.ctx};
};

TEST_F(WindowsCommands, TheSignedInPlayerReachesGamesThroughTheGameApi) {
    // Port 0 lets the system pick a free port. The real number is therefore read from port() only
    // after start() has succeeded.
    LocalGameApi api(t.auth, t.events, GameApiLimits{.port = 0});
    ASSERT_TRUE(api.start());
    const std::uint16_t port = api.port();
    // `extra` is pasted between the headers, so it must consist of whole lines that each end in
    // CRLF.
    auto get_auth = [&](const std::string& extra = {}) {
        return test::raw_exchange(port, "GET /auth HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                            "\r\n" + extra + "Connection: close\r\n\r\n");
    };

    auto before = get_auth();
    ASSERT_TRUE(before);
    EXPECT_EQ(before->body, R"({"ok":false,"error":"Не авторизован в ORV Launcher"})");

    // The name mixes Cyrillic letters with quotation marks, so it comes back whole only if the
    // reply is escaped correctly.
    ASSERT_TRUE(call("set_auth", {{"username", "Игрок \"один\""}, {"token", "tok-1"}}).ok);
    auto signedIn = get_auth();
    ASSERT_TRUE(signedIn);
    EXPECT_EQ(signedIn->status, 200);
    // Comparing parsed JSON makes the order of keys and the style of escaping irrelevant.
    EXPECT_EQ(json::parse(signedIn->body), json({{"ok", true}, {"username", "Игрок \"один\""}, {"token", "tok-1"}}));

    // The web-page guard: a foreign Host, or an Origin on /auth, never sees the token.
    auto foreign = test::raw_exchange(port, "GET /auth HTTP/1.1\r\nHost: evil.example:" + std::to_string(port) +
                                                "\r\nConnection: close\r\n\r\n");
    auto withOrigin = get_auth("Origin: https://evil.example\r\n");
    for (const auto& refused : {foreign, withOrigin}) {
        ASSERT_TRUE(refused);
        EXPECT_EQ(refused->status, 403);
        EXPECT_EQ(refused->body, R"({"error":"Forbidden"})");
    }
    // A hand-written client that leaves the port out is a game all the same.
    auto portless = test::raw_exchange(port, "GET /auth HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
    ASSERT_TRUE(portless);
    EXPECT_EQ(portless->status, 200);

    // The same achievement twice: one event, then already earned.
    const std::string report = R"({"id":"a1","title":"Первый шаг"})";
    const std::vector<std::string> replies = {R"({"ok":true,"new":true})",
                                              R"({"ok":true,"new":false,"reason":"already_earned"})"};
    // Both rounds post the same report, so the order of the expected replies matters: new first,
    // already earned second.
    for (const auto& expected : replies) {
        auto reply = test::raw_exchange(port, test::request_text("POST", "/achievement", port, report));
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->body, expected);
    }
    const auto events = t.events.events();
    // Two posts must leave exactly one event. Its payload is the report as a JSON string with the
    // raw text inside, since json(report) wraps the text and does not parse it.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, "achievement");
    EXPECT_EQ(events[0].payload, json(report));

    ASSERT_TRUE(call("clear_auth").ok);
    auto after = get_auth();
    ASSERT_TRUE(after);
    // Signing out must bring back the very answer given before anyone signed in.
    EXPECT_EQ(after->body, before->body);
}

TEST_F(WindowsCommands, LaunchGameStartsTheProgramInItsOwnFolder) {
    test::TempDir tmp;
    // Cyrillic folder names take the path through UTF-8 in the command and wide characters in the
    // system, where a wrong conversion would miss the file.
    const fs::path folder = tmp.path() / platform::path_of_utf8("Игры") / platform::path_of_utf8("Проба");
    fs::create_directories(folder);
    const fs::path exe = folder / "game.exe";
    // The probe is copied so that its own folder differs from the folder of the test program.
    // Otherwise an inherited working folder could pass for the right one.
    fs::copy_file(test::win::own_folder() / "orv_launch_probe.exe", exe);
    // The page stores Windows paths; the result names the path exactly as given.
    const std::string path = platform::utf8_of(exe);

    const CommandResult installed = call("is_game_installed", {{"path", path}});
    ASSERT_TRUE(installed.ok);
    EXPECT_EQ(installed.value, true);

    const CommandResult launched = call("launch_game", {{"path", path}});
    ASSERT_TRUE(launched.ok) << launched.error;
    EXPECT_EQ(launched.value, "Запущено: " + path);
    const fs::path written = folder / "launched.txt";
    // launch_game answers without waiting for the program to do its work, so the file is polled
    // for.
    ASSERT_TRUE(test::win::wait_until([&] { return fs::exists(written); }))
        << "the game did not write launched.txt in its own folder";
    // The file is read as raw wchar_t units, two bytes each on Windows: 40 bytes make a path of 20
    // characters.
    const std::string bytes = test::read_bytes(written);
    EXPECT_EQ(fs::path(std::wstring(reinterpret_cast<const wchar_t*>(bytes.data()), bytes.size() / sizeof(wchar_t))),
              folder)
        << "the game's working folder";

    const CommandResult empty = call("launch_game", {{"path", ""}});
    EXPECT_FALSE(empty.ok);
    EXPECT_EQ(empty.error, "Путь не указан");
    const CommandResult missing = call("launch_game", {{"path", platform::utf8_of(folder / "missing.exe")}});
    EXPECT_FALSE(missing.ok);
    // rfind with position 0 can match only at the start, so this tests a prefix. Error 2 is the
    // Windows code for a file that was not found.
    EXPECT_EQ(missing.error.rfind("Ошибка: ", 0), 0u) << missing.error;
    EXPECT_NE(missing.error.find("(os error 2)"), std::string::npos) << missing.error;

    // A value of the wrong type must come back as a failed result that names the argument, not as
    // an exception or a missing answer.
    const CommandResult wrongType = call("launch_game", {{"path", 5}});
    EXPECT_FALSE(wrongType.ok);
    EXPECT_NE(wrongType.error.find("path"), std::string::npos) << wrongType.error;
}

TEST_F(WindowsCommands, UninstallAndDisks) {
    test::TempDir tmp;
    const fs::path folder = tmp.path() / platform::path_of_utf8("Игра");
    test::write_bytes(folder / "data" / "level.bin", "level");
    test::write_bytes(folder / "game.exe", "MZ");
    const std::string path = platform::utf8_of(folder);

    // This command takes its folder under "installPath", while the launch and installed checks use
    // "path".
    ASSERT_TRUE(call("uninstall_game", {{"installPath", path}}).ok);
    EXPECT_FALSE(fs::exists(folder));
    const CommandResult installed = call("is_game_installed", {{"path", platform::utf8_of(folder / "game.exe")}});
    EXPECT_EQ(installed.value, false);
    // The folder is already gone, so a repeated uninstall is an error that carries the system's
    // code, not a silent success.
    const CommandResult again = call("uninstall_game", {{"installPath", path}});
    EXPECT_FALSE(again.ok);
    EXPECT_NE(again.error.find("(os error "), std::string::npos) << "the system's text: " << again.error;

    const CommandResult names = call("get_available_disks");
    ASSERT_TRUE(names.ok);
    EXPECT_NE(std::find(names.value.begin(), names.value.end(), json("C:")), names.value.end()) << names.value;
    const CommandResult disks = call("get_disk_space");
    ASSERT_TRUE(disks.ok);
    ASSERT_TRUE(disks.value.is_array());
    // The empty default makes an entry without a "disk" key simply not match.
    const auto c = std::find_if(disks.value.begin(), disks.value.end(),
                                [](const json& d) { return d.value("disk", "") == "C:"; });
    ASSERT_NE(c, disks.value.end()) << disks.value;
    // The system disk's free space, as the system tells it a moment later (other
    // programs may write meanwhile).
    ASSERT_TRUE((*c)["freeBytes"].is_number_unsigned()) << disks.value;
    const std::uint64_t told = (*c)["freeBytes"].get<std::uint64_t>();
    ULARGE_INTEGER available{};
    // The first output is the free space available to the calling user, which can be less than the
    // disk's total free space under a quota.
    ASSERT_TRUE(GetDiskFreeSpaceExW(L"C:\\", &available, nullptr, nullptr));
    // The slack is 256 MiB, or 268435456 bytes, in either direction.
    const std::uint64_t now = available.QuadPart, slack = 256ull << 20;
    EXPECT_GT(told, 0u);
    EXPECT_LE(told, now + slack);
    // The slack is added to the reported value because the numbers are unsigned: `now - slack`
    // would wrap to a huge value on a disk with less than 256 MiB free.
    EXPECT_GE(told + slack, now);
}

}  // namespace
