#pragma once
// How an unpacking runs, whole archive (unpack.hpp) or streamed (streaming_unpack.hpp).
#include <cstddef>

#include "base/cancel_token.hpp"

namespace orv::install {

struct UnpackOptions {
    // The run's cancel switch, looked at between entries and between blocks of an entry.
    const CancelToken* cancel = nullptr;
    // Threads that decode entries; 0: one per core.
    unsigned workers = 0;
    // Memory for Deflate entries decoded in one piece, shared by all workers; larger
    // entries stream through a small buffer.
    std::size_t whole_entry_memory = 32u << 20;
};

}  // namespace orv::install
