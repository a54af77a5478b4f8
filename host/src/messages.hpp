#pragma once
// Every text of the host that a player may read: command rejections and install
// failures. Each is written here once; the rest of the host only picks one. Details
// that come from elsewhere (the system's error text, the HTTP client's description,
// the ZIP reader's fault) are appended as they are.
#include <cstdint>
#include <string>
#include <system_error>

namespace orv::messages {

// Commands on installed games.
inline constexpr const char* kPathMissing = "Путь не указан";
// launch_game: the game was started, or could not be (the system's error code).
std::string launched(const std::string& path);
std::string launch_failed(int os_error);
// The progress commands when the launcher keeps no progress.
inline constexpr const char* kProgressUnavailable = "Время в играх и достижения недоступны";
// mark_progress_sent with an entry that is not {gameId, id}.
inline constexpr const char* kBadProgressList = "Неверный список отправленного";
// verify_game without a usable manifest.
inline constexpr const char* kNoManifest = "Нет данных для проверки: игра установлена до этой версии";
inline constexpr const char* kManifestDamaged = "Нет данных для проверки: сведения об установке повреждены";

// Install runs.
inline constexpr const char* kInstallRunning = "Установка уже идёт";
inline constexpr const char* kInstallCancelled = "Установка отменена";
inline constexpr const char* kDownloadedEmpty = "Файл скачался пустым. Проверьте ссылку.";
// The game is unpacked but its install record could not be written to games.json;
// `detail` is the system's text.
std::string record_not_kept(const std::string& detail);
// Desktop notices of a run's end while the window is not in front, in the words of
// the page's own toasts: "<title> установлена!", and "Ошибка установки: <title>" over
// the run's error text.
std::string install_done_notice(const std::string& title);
std::string install_failed_notice(const std::string& title);
// Why the computer is kept awake, as the system may show it next to the block.
inline constexpr const char* kKeepsAwakeForDownload = "Идёт скачивание игры";

// The download and its partial file. `detail` is the HTTP client's description.
std::string connection_failed(const std::string& detail);
std::string download_failed(const std::string& detail);
// The archive's address, or a redirect, is neither http nor https.
std::string not_a_web_address();
// A status outside 200 to 299: "HTTP 404 Not Found: <url>".
std::string http_status(long status, const std::string& url);
// The server answered a request for the rest of the archive with some other part.
std::string unasked_range();
// The answer ended before the bytes it announced.
std::string answer_cut_short();
// The server answered nothing at all.
std::string no_answer();
// The server did not finish answering within the time it is given.
inline constexpr const char* kServerTooSlow = "Сервер не ответил вовремя";
std::string cannot_create_file(int os_error);
std::string cannot_write_file(int os_error);
std::string link_instead_of_file(const std::string& path);

// Unpacking, per entry: its name as stored in the archive.
std::string cannot_create_entry(const std::string& name, int os_error);
std::string cannot_write_entry(const std::string& name, int os_error);
std::string corrupt_entry(const std::string& name, const std::string& detail);
// An entry the launcher cannot unpack: the install stops before writing anything.
std::string encrypted_entry(const std::string& name);
// `method_name` may be null: the method's number is shown instead.
std::string unsupported_method_entry(const std::string& name, std::uint16_t method, const char* method_name);

// Disk space. A size for the player: ГБ from 1 GiB up, МБ below, one decimal place
// after a decimal comma, rounded half up ("1,5 ГБ", "700,0 МБ"); binary units, as
// the system's file manager shows them.
std::string format_size(std::uint64_t bytes);
// "Недостаточно места на диске: нужно X, свободно Y".
std::string not_enough_space(std::uint64_t needed, std::uint64_t available);

// Windows, before the window exists: the WebView2 runtime the window needs is not
// installed, or the web view could not be created (`detail`: the system's error text).
// Both ask whether to open the runtime's download page in the browser.
std::string webview_runtime_missing();
std::string webview_start_failed(const std::string& detail);

// The system's error texts, as the messages above carry them.
std::string system_error(int os_error);
std::string system_error(const std::error_code& ec);

}  // namespace orv::messages
