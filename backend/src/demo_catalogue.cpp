#include "demo_catalogue.hpp"

#include <filesystem>
#include <iostream>
#include <nlohmann/json.hpp>
#include <system_error>
#include <vector>

#include "news.hpp"
#include "settings_store.hpp"
#include "transaction_runner.hpp"
#include "zip_sizes.hpp"

namespace orv::backend {
namespace {

struct DemoGame {
    int id;
    const char* title;
    const char* version;
    const char* color;
    const char* archive;  // file name under files/, built from backend/demo/games/
    const char* cover;    // file name under files/, drawn by backend/demo/make_demo_art.mjs
    const char* exe;
    bool zip_url;  // link given as zipUrl instead of downloadUrl
    const char* description;
};

// Keep archive, cover and exe names in step with ORV_DEMO_GAMES in backend/CMakeLists.txt.
const DemoGame kGames[] = {
    {1, "Star Hopper", "1.2", "#4c1d95", "star-hopper.zip", "star-hopper-cover.svg",
     "StarHopper.exe", false,
     "Прыгайте с планеты на планету и собирайте звёздную пыль."},
    {2, "Pixel Farm", "1.0", "#14532d", "pixel-farm.zip", "pixel-farm-cover.svg",
     "PixelFarm.exe", false,
     "Маленькая ферма в большом пиксельном мире."},
    {3, "Neon Racer", "2.0.1", "#7c2d12", "neon-racer.zip", "neon-racer-cover.svg",
     "NeonRacer.exe", true,
     "Гонки по ночному неоновому городу."},
    {4, "Dungeon Dash", "0.9", "#1e3a5f", "dungeon-dash.zip", "dungeon-dash-cover.svg",
     "DungeonDash.exe", false,
     "Бегите через подземелье, пока факел не погас."},
    {5, "Sky Tiles", "1.10", "#134e4a", "sky-tiles.zip", "sky-tiles-cover.svg",
     "SkyTiles.exe", false,
     "Головоломка из плиток над облаками."},
};

// The catalogue, with each game's download and unpacked sizes measured on the archive
// served from `files` (left out for an archive that is missing or unreadable there).
nlohmann::json demo_config(const std::string& public_url, const std::filesystem::path& files) {
    nlohmann::json games = nlohmann::json::array();
    for (const DemoGame& g : kGames) {
        nlohmann::json entry{{"id", g.id},       {"title", g.title},
                             {"version", g.version}, {"color", g.color},
                             {"exe", g.exe},     {"description", g.description}};
        entry[g.zip_url ? "zipUrl" : "downloadUrl"] = public_url + "/files/" + g.archive;
        entry["cover"] = public_url + "/files/" + g.cover;
        std::error_code ec;
        const std::uint64_t archive_size = std::filesystem::file_size(files / g.archive, ec);
        const auto unpacked = unpacked_size(files / g.archive);
        if (!ec && unpacked) {
            entry["downloadSize"] = archive_size;
            entry["installSize"] = *unpacked;
        }
        games.push_back(std::move(entry));
    }
    return {{"games", games}};
}

// Pictures of the demo news articles, under files/.
constexpr const char* kWelcomePicture = "news-welcome.svg";
constexpr const char* kUpdatePicture = "news-neon-racer.svg";

// Copies the demo files built with the service into files/ when they are missing or
// older than the built ones, so a data folder kept across rebuilds gets the new games.
void copy_demo_files(const Settings& settings) {
    namespace fs = std::filesystem;
    fs::path target = settings.data_dir / "files";
    std::error_code ec;
    fs::create_directories(target, ec);
    std::vector<std::string> names = {kWelcomePicture, kUpdatePicture};
    for (const DemoGame& g : kGames) {
        names.emplace_back(g.archive);
        names.emplace_back(g.cover);
    }
    for (const std::string& name : names) {
        fs::path source = settings.demo_files_dir / name;
        fs::copy_file(source, target / name, fs::copy_options::update_existing, ec);
        if (ec)
            std::cerr << "orv-backend: demo file " << source.string() << " not copied: "
                      << ec.message() << std::endl;
    }
}

}  // namespace

void prepare_demo_data(Database& db, const Settings& settings, const std::string& public_url,
                       bool first_start) {
    // The files come first, so that the catalogue tells the sizes of the archives it
    // links to. A catalogue an admin has replaced meanwhile only costs a needless copy.
    const bool was_demo = first_start || in_transaction(db, Access::read, [&] {
        return read_setting(db, setting_keys::kConfigIsDemo).value_or("0") == "1";
    });
    if (!was_demo) return;
    copy_demo_files(settings);
    const nlohmann::json config = demo_config(public_url, settings.data_dir / "files");
    in_transaction(db, Access::write, [&] {
        if (first_start) {
            write_setting(db, setting_keys::kConfigIsDemo, "1");
            write_setting(db, setting_keys::kMaintenance, nlohmann::json{{"enabled", false}, {"message", ""}}.dump());
            write_setting(db, setting_keys::kLauncherUpdate,
                          nlohmann::json{{"version", ORV_VERSION}, {"url", ""}, {"notes", ""}}.dump());
            add_news(db, {"Добро пожаловать в Orv Launcher",
                          "Лаунчер запущен! Устанавливайте игры из библиотеки, добавляйте друзей и "
                          "следите за новостями здесь.",
                          public_url + "/files/" + kWelcomePicture, "Анонс", "2026-12-01T10:00:00Z"});
            add_news(db, {"Neon Racer 2.0.1",
                          "Новая трасса, исправления управления и ночной режим. Обновите игру в библиотеке.",
                          public_url + "/files/" + kUpdatePicture, "Обновление", "2026-12-10T15:30:00Z"});
        }
        if (read_setting(db, setting_keys::kConfigIsDemo).value_or("0") == "1")
            write_setting(db, setting_keys::kConfig, config.dump());
    });
}

}  // namespace orv::backend
