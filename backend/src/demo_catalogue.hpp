#pragma once
// The demo content a fresh service starts with: five games (archives built with the
// service), two news articles, maintenance off and no launcher update.
#include <string>

#include "database.hpp"
#include "settings.hpp"

namespace orv::backend {

// At first start stores the demo content. At every start, while the catalogue is still
// the untouched demo one, rewrites its archive links for `public_url` (so a service
// moved to another address keeps working) and copies demo archives missing from
// files/. Problems with the archives are reported on stderr and do not stop the service.
void prepare_demo_data(Database& db, const Settings& settings, const std::string& public_url,
                       bool first_start);

}  // namespace orv::backend
