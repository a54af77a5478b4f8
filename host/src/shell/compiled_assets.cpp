/*
 * Finds a page file by exact path in the compiled table and unpacks it afresh for each request.
 */
#include "shell/compiled_assets.hpp"

#include <brotli/decode.h>

namespace orv {

std::optional<ServedAsset> find_asset(std::string_view pathAndQuery) {
    std::string_view path = pathAndQuery.substr(0, pathAndQuery.find_first_of("?#"));
    if (path.empty() || path == "/") path = "/index.html";
    for (const CompiledAsset& asset : compiled_assets()) {
        if (path != asset.path) continue;
        ServedAsset out{asset.mime, std::string(asset.size, '\0')};
        // Goes in as the buffer's capacity and comes back as the bytes written; a shorter result
        // than the table promises also counts as failure.
        size_t outSize = asset.size;
        if (BrotliDecoderDecompress(asset.packedSize, asset.packed, &outSize,
                                    reinterpret_cast<uint8_t*>(out.body.data())) !=
                BROTLI_DECODER_RESULT_SUCCESS ||
            outSize != asset.size)
            return std::nullopt;
        return out;
    }
    return std::nullopt;
}

}  // namespace orv
