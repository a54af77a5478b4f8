// The Windows side of keeping the computer awake and of desktop notices: the
// inhibitor's thread takes any order of calls and ends at once; the notifier keeps the
// hidden window that owns its icon for exactly its own life, and a notice it cannot
// show (no notification area, as under Wine without a display) is dropped. A queue
// run holds the real inhibitor and tells its end through the real notifier.
#include <gtest/gtest.h>

#include "incompressible_bytes.hpp"
#include "install/install_notices.hpp"
#include "install/install_runs.hpp"
#include "install_events.hpp"
#include "platform/desktop_notifier.hpp"
#include "platform/path_text.hpp"
#include "platform/sleep_inhibitor.hpp"
#include "range_archive_server.hpp"
#include "test_support.hpp"
#include "windows_test_support.hpp"
#include "zip_fixture_writer.hpp"

using namespace orv;
using Server = test::RangeArchiveServer;

namespace {

bool notice_window_exists() { return FindWindowExW(HWND_MESSAGE, nullptr, L"OrvLauncherNotices", nullptr) != nullptr; }

}  // namespace

TEST(WindowsDesktop, TheInhibitorTakesAnyOrderOfCallsAndGoesAtOnce) {
    for (int round = 0; round < 3; ++round) {
        auto sleep = platform::make_sleep_inhibitor("Идёт скачивание игры");
        sleep->acquire();
        sleep->release();
        sleep->acquire();
        if (round == 1) sleep->release();
        if (round == 2) sleep->acquire();  // a repeat changes nothing
    }
}

TEST(WindowsDesktop, TheNotifierOwnsItsHiddenWindowForItsLife) {
    ASSERT_FALSE(notice_window_exists());
    {
        auto notifier = platform::make_desktop_notifier();
        EXPECT_TRUE(notice_window_exists());
        // Texts longer than a balloon holds, cut in the middle of a surrogate pair.
        std::string longTitle(62, 'x');
        longTitle += "\xF0\x9F\x8E\xAE установлена!";
        std::string longBody;
        for (int i = 0; i < 40; ++i) longBody += "Ошибка ";
        notifier->notify(longTitle, "");
        notifier->notify("Ошибка установки: Игра", longBody);
    }
    EXPECT_FALSE(notice_window_exists()) << "the icon's window outlived its notifier";
}

TEST(WindowsDesktop, AQueueRunHoldsTheInhibitorAndTellsItsEnd) {
    test::TempDir tmp;
    const std::string archive = test::build_zip({{"game.exe", test::incompressible_bytes(200000, 5), 0}});
    Server server{Server::version(archive, "\"w\"")};
    test::RecordingEventSink events;
    test::FakeWindow window;
    window.focused = false;
    auto sleep = platform::make_sleep_inhibitor("Идёт скачивание игры");
    auto notifier = platform::make_desktop_notifier();
    install::InstallNotices notices(*notifier);
    notices.watch_window(&window);
    install::InstallRuns runs(std::nullopt, {sleep.get(), &notices});
    ASSERT_TRUE(runs.start({7, server.url(), platform::utf8_of(tmp.path() / "game"), false, "Игра"}, events));
    ASSERT_TRUE(events.wait_for(test::install_finished(7), std::chrono::seconds(120)));
    EXPECT_TRUE(test::events_of(events.events(), 7).done());
    EXPECT_EQ(test::read_bytes(tmp.path() / "game" / "game.exe"), test::incompressible_bytes(200000, 5));
    runs.wait_idle();
}
