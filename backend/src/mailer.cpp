/*
 * Delivers sign-in and registration codes, either by SMTP through libcurl or by appending them to
 * a local file. The settings decide which of the two is created, and callers see only the common
 * interface. Both work synchronously and throw std::runtime_error when the code could not be
 * delivered.
 */
#include "mailer.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sodium.h>
#include <stdexcept>

#include "clock.hpp"

namespace orv::backend {
namespace {

// Header text in RFC 2047 base64 form, so Cyrillic survives any relay.
std::string encoded_header(const std::string& text) {
    // The length includes a terminating zero, which the resize below cuts off: 6 bytes of text
    // need 9, of which 8 are kept.
    std::string out(sodium_base64_ENCODED_LEN(text.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(text.data()),
                      text.size(), sodium_base64_VARIANT_ORIGINAL);
    out.resize(std::strlen(out.c_str()));
    return "=?UTF-8?B?" + out + "?=";
}

std::string mail_text(const CodeMail& mail, const std::string& from) {
    // Any purpose other than "register" gets the sign-in subject. The empty line after the headers
    // is what separates them from the body.
    std::string subject = mail.purpose == "register" ? "Подтверждение регистрации" : "Код для входа";
    return "From: " ORV_PRODUCT_NAME " <" + from + ">\r\n"
           "To: <" + mail.to + ">\r\n"
           "Subject: " + encoded_header(subject) + "\r\n"
           "MIME-Version: 1.0\r\n"
           "Content-Type: text/plain; charset=UTF-8\r\n"
           "Content-Transfer-Encoding: 8bit\r\n"
           "\r\n"
           "Здравствуйте, " + mail.username + "!\r\n\r\n"
           "Ваш код: " + mail.code + "\r\n\r\n"
           "Код действует несколько минут. Если вы его не запрашивали, удалите это письмо.\r\n";
}

}  // namespace

OutboxMailer::OutboxMailer(std::filesystem::path outbox_file) : outbox_file_(std::move(outbox_file)) {}

void OutboxMailer::send(const CodeMail& mail) {
    nlohmann::json line{{"to", mail.to},
                        {"username", mail.username},
                        {"code", mail.code},
                        {"purpose", mail.purpose},
                        {"sentAt", iso_time(now_seconds())}};
    // dump() without indentation escapes line breaks inside strings, so each mail takes exactly
    // one line.
    std::string text = line.dump() + "\n";
    // One write of the whole line with O_APPEND, so readers never see half a line.
    int fd = ::open(outbox_file_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    // The file is created with mode 0600, readable by its owner only, because it holds codes.
    if (fd < 0) throw std::runtime_error("cannot open " + outbox_file_.string() + ": " + std::strerror(errno));
    ssize_t written = ::write(fd, text.data(), text.size());
    // Saved because close() may change errno before the message is built.
    int saved = errno;
    ::close(fd);
    // A partial write counts as a failure too.
    if (written != static_cast<ssize_t>(text.size()))
        throw std::runtime_error("cannot write " + outbox_file_.string() + ": " + std::strerror(saved));
    // The log names the user and the file but leaves out the code.
    std::cout << "orv-backend: " << mail.purpose << " code for " << mail.username
              << " written to " << outbox_file_.string() << std::endl;
}

SmtpMailer::SmtpMailer(std::string url, std::string user, std::string password, std::string from)
    : url_(std::move(url)), user_(std::move(user)), password_(std::move(password)), from_(std::move(from)) {}

void SmtpMailer::send(const CodeMail& mail) {
    struct Source {
        std::string text;
        std::size_t sent = 0;
    } source{mail_text(mail, from_)};
    // The unary plus turns the lambda into a plain function pointer, which curl's variadic setopt
    // needs. libcurl calls it repeatedly until it returns 0: 700 bytes of text with a 512-byte
    // buffer give 512, then 188, then 0.
    auto read = +[](char* buffer, size_t size, size_t count, void* user) -> size_t {
        auto* src = static_cast<Source*>(user);
        size_t n = std::min(size * count, src->text.size() - src->sent);
        std::memcpy(buffer, src->text.data() + src->sent, n);
        src->sent += n;
        return n;
    };

    CURL* curl = curl_easy_init();
    if (!curl) throw std::runtime_error("cannot create the mail client");
    // libcurl does not copy this list, so it is freed only after the transfer.
    curl_slist* recipients = curl_slist_append(nullptr, ("<" + mail.to + ">").c_str());
    curl_easy_setopt(curl, CURLOPT_URL, url_.c_str());
    curl_easy_setopt(curl, CURLOPT_MAIL_FROM, ("<" + from_ + ">").c_str());
    curl_easy_setopt(curl, CURLOPT_MAIL_RCPT, recipients);
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, read);
    curl_easy_setopt(curl, CURLOPT_READDATA, &source);
    curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(curl, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_TRY));
    // Limits the whole transfer to 20 seconds, which is also how long the calling thread can be
    // held up.
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 20L);
    // Without a user name no login is set up.
    if (!user_.empty()) {
        curl_easy_setopt(curl, CURLOPT_USERNAME, user_.c_str());
        curl_easy_setopt(curl, CURLOPT_PASSWORD, password_.c_str());
    }
    CURLcode rc = curl_easy_perform(curl);
    curl_slist_free_all(recipients);
    curl_easy_cleanup(curl);
    // Checked after the cleanup so that throwing leaks neither the list nor the handle.
    if (rc != CURLE_OK) throw std::runtime_error(std::string("mail not sent: ") + curl_easy_strerror(rc));
}

std::unique_ptr<Mailer> make_mailer(const Settings& settings) {
    // Without an SMTP address the codes go to outbox.jsonl in the data directory.
    if (!settings.smtp_url.empty())
        return std::make_unique<SmtpMailer>(settings.smtp_url, settings.smtp_user,
                                            settings.smtp_password, settings.mail_from);
    return std::make_unique<OutboxMailer>(settings.data_dir / "outbox.jsonl");
}

}  // namespace orv::backend
