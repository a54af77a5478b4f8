#pragma once
// Delivery of the four-digit sign-in codes: real mail over SMTP (libcurl), or, for
// development and tests, one JSON line per mail in the data folder's outbox.jsonl.
#include <filesystem>
#include <memory>
#include <string>

#include "settings.hpp"

namespace orv::backend {

struct CodeMail {
    std::string to;
    std::string username;
    std::string code;
    std::string purpose;  // "login" or "register"
};

class Mailer {
public:
    virtual ~Mailer() = default;
    // Throws std::runtime_error when the mail cannot be handed over.
    virtual void send(const CodeMail& mail) = 0;
};

// Appends {"to","username","code","purpose","sentAt"} lines to `outbox_file`.
class OutboxMailer : public Mailer {
public:
    explicit OutboxMailer(std::filesystem::path outbox_file);
    void send(const CodeMail& mail) override;

private:
    std::filesystem::path outbox_file_;
};

class SmtpMailer : public Mailer {
public:
    SmtpMailer(std::string url, std::string user, std::string password, std::string from);
    void send(const CodeMail& mail) override;

private:
    std::string url_, user_, password_, from_;
};

// The mailer that the settings ask for.
std::unique_ptr<Mailer> make_mailer(const Settings& settings);

}  // namespace orv::backend
