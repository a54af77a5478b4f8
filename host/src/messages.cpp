/*
 * Builds the player's texts by joining fixed Russian wording with the details passed in. The more
 * specific download messages go through connection_failed() or download_failed(), so a change to
 * either prefix reaches all of them, and system error codes are turned into words by the platform
 * layer. Sizes are worked out in whole tenths with integer arithmetic, which keeps the rounding
 * exact and independent of the locale.
 */
#include "messages.hpp"

#include "app_identity.hpp"
#include "http/status_text.hpp"
#include "platform/platform.hpp"

namespace orv::messages {
namespace {

constexpr std::uint64_t kMiB = 1ull << 20;

// Tenths of a unit of `unit` bytes, rounded half up, without overflowing.
std::uint64_t tenths(std::uint64_t bytes, std::uint64_t unit) {
    // Whole units and the remainder are scaled separately, because bytes * 10 would overflow for
    // very large counts while the remainder stays below one unit. For 1572864 bytes in MiB: 1 *
    // 10, plus (5242880 + 524288) / 1048576 = 5, gives 15 tenths.
    return bytes / unit * 10 + ((bytes % unit) * 10 + unit / 2) / unit;
}

// The last digit of the tenths becomes the decimal place, so 15 reads "1,5" and 7000 reads
// "700,0".
std::string with_decimal_comma(std::uint64_t tenths_value, const char* unit) {
    return std::to_string(tenths_value / 10) + "," + std::to_string(tenths_value % 10) + " " + unit;
}

std::string quoted(const std::string& name) { return "\"" + name + "\""; }

}  // namespace

std::string system_error(int os_error) { return platform::system_error_text(os_error); }
std::string system_error(const std::error_code& ec) { return platform::system_error_text(ec); }

std::string launched(const std::string& path) { return "Запущено: " + path; }
std::string launch_failed(int os_error) { return "Ошибка: " + system_error(os_error); }

std::string install_done_notice(const std::string& title) { return title + " установлена!"; }
std::string install_failed_notice(const std::string& title) { return "Ошибка установки: " + title; }
std::string record_not_kept(const std::string& detail) {
    return "Не удалось сохранить запись об установке: " + detail;
}

std::string connection_failed(const std::string& detail) { return "Ошибка соединения: " + detail; }
std::string download_failed(const std::string& detail) { return "Ошибка скачивания: " + detail; }
// Worded as a connection error, although the address itself is what is refused.
std::string not_a_web_address() {
    return connection_failed("архив можно скачивать только по http или https");
}
std::string http_status(long status, const std::string& url) {
    return "HTTP " + std::to_string(status) + " " + http::reason_phrase(status) + ": " + url;
}
std::string unasked_range() { return download_failed("сервер прислал не ту часть архива, что была запрошена"); }
std::string answer_cut_short() { return download_failed("ответ оборвался раньше, чем обещал сервер"); }
std::string no_answer() { return connection_failed("сервер ничего не ответил"); }

std::string cannot_create_file(int os_error) { return "Не удалось создать файл: " + system_error(os_error); }
std::string cannot_write_file(int os_error) { return "Не удалось записать файл: " + system_error(os_error); }
std::string link_instead_of_file(const std::string& path) {
    return "Не удалось создать файл: " + path + " является ссылкой, а не файлом";
}

std::string cannot_create_entry(const std::string& name, int os_error) {
    return "Не удалось создать файл " + quoted(name) + ": " + system_error(os_error);
}
std::string cannot_write_entry(const std::string& name, int os_error) {
    return "Не удалось записать файл " + quoted(name) + ": " + system_error(os_error);
}
std::string corrupt_entry(const std::string& name, const std::string& detail) {
    return "Файл " + quoted(name) + " в архиве повреждён: " + detail;
}

std::string encrypted_entry(const std::string& name) { return "Файл «" + name + "» в архиве зашифрован"; }
// The name is tested before a string is made from it, since building a std::string from a null
// pointer is undefined. Without a name, method 99 appears as "метод 99".
std::string unsupported_method_entry(const std::string& name, std::uint16_t method, const char* method_name) {
    const std::string which = method_name ? std::string(method_name) : "метод " + std::to_string(method);
    return "Файл «" + name + "» в архиве сжат методом, который лаунчер не поддерживает (" + which + ")";
}

std::string format_size(std::uint64_t bytes) {
    // The unit is chosen from the rounded value, not from the raw bytes. 10240 tenths are 1024,0
    // МБ, so 1023,96 МБ, which rounds to that, is shown as "1,0 ГБ". The smallest size that gets
    // there still rounds to 10 tenths of a GiB, so "0,9 ГБ" never appears.
    const std::uint64_t mib_tenths = tenths(bytes, kMiB);
    // 1023,96 МБ would show as "1024,0 МБ": such a size already reads as gigabytes.
    if (mib_tenths >= 10240) return with_decimal_comma(tenths(bytes, 1024 * kMiB), "ГБ");
    // Sizes up to 52428 bytes round down to "0,0 МБ"; from 52429 bytes on the text is at least
    // "0,1 МБ".
    return with_decimal_comma(mib_tenths, "МБ");
}

// Each size picks its own unit, so one message can mix them: 2 GiB needed with 512 MiB free reads
// "нужно 2,0 ГБ, свободно 512,0 МБ".
std::string not_enough_space(std::uint64_t needed, std::uint64_t available) {
    return "Недостаточно места на диске: нужно " + format_size(needed) + ", свободно " + format_size(available);
}

std::string webview_runtime_missing() {
    // The first literal is made a std::string because two C strings cannot be joined with +; the
    // rest of the chain then appends to it.
    return std::string("Для работы ") + kProductName +
           " нужен компонент Microsoft Edge WebView2 Runtime, а он не установлен на этом компьютере.\n\n"
           "Открыть страницу загрузки WebView2 Runtime в браузере?";
}

std::string webview_start_failed(const std::string& detail) {
    return std::string("Не удалось открыть окно ") + kProductName + ": " + detail +
           "\n\nЕсли это повторяется, установите Microsoft Edge WebView2 Runtime заново. "
           "Открыть страницу загрузки WebView2 Runtime в браузере?";
}

}  // namespace orv::messages
