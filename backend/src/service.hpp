#pragma once
// What every endpoint works with: the database, the settings, the mailer and the
// base URL under which this service's files are reachable.
#include <string>

#include "database.hpp"
#include "mailer.hpp"
#include "settings.hpp"

namespace orv::backend {

struct Service {
    Database& db;
    const Settings& settings;
    Mailer& mailer;
    std::string public_url;  // no trailing slash
};

}  // namespace orv::backend
