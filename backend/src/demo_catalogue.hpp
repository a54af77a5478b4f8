#pragma once
// The demo content a fresh service starts with: five games (archives and covers built
// with the service), two news articles with pictures, maintenance off and no launcher
// update.
#include <string>

#include "database.hpp"
#include "settings.hpp"

namespace orv::backend {

// At first start stores the demo content. At every start, while the catalogue is still
// the untouched demo one, copies demo archives and pictures that are missing from
// files/ or older than the built ones, then rewrites the catalogue: its archive and
// cover links for `public_url` (so a service moved to another address keeps working)
// and each game's `downloadSize` and `installSize`, measured on the archive files/
// serves. The news pictures' links are written once, at first start. Problems with
// the files are reported on stderr and do not stop the service.
void prepare_demo_data(Database& db, const Settings& settings, const std::string& public_url,
                       bool first_start);

}  // namespace orv::backend
