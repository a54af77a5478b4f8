#pragma once
// What every endpoint works with besides its request's database connection: the
// settings, the mailer, the password-hashing pool, and the base URL under which this
// service's files are reachable.
#include <string>

#include "hashing_pool.hpp"
#include "mailer.hpp"
#include "settings.hpp"

namespace orv::backend {

struct Service {
    const Settings& settings;
    Mailer& mailer;
    HashingPool& hashing;
    // A hash of a random password made with the same cost as real ones: sign-ins of
    // unknown names are checked against it, so they cost what a wrong password costs.
    std::string dummy_hash;
    std::string public_url;  // no trailing slash
};

}  // namespace orv::backend
