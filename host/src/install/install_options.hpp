#pragma once
// What an install run may be told besides its arguments: its download's limits and
// retries, where free space is read from and the cancel switch, which the unpacking
// shares. The launcher uses the defaults; tests shorten the waits and fake the free
// space.
#include "download/download_options.hpp"

namespace orv::install {

struct InstallOptions : DownloadOptions {};

}  // namespace orv::install
