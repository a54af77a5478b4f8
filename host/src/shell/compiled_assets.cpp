#include "shell/compiled_assets.hpp"

// ORV_ASSETS_STORED: the table holds the files as they are (pack_assets --stored), for
// builds without Brotli's decoder; otherwise each is Brotli-compressed.
#if !ORV_ASSETS_STORED
#include <brotli/decode.h>
#endif

namespace orv {
namespace {

std::optional<std::string> unpack(const CompiledAsset& asset) {
#if ORV_ASSETS_STORED
    if (asset.packedSize != asset.size) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(asset.packed), asset.size);
#else
    std::string body(asset.size, '\0');
    size_t outSize = asset.size;
    if (BrotliDecoderDecompress(asset.packedSize, asset.packed, &outSize, reinterpret_cast<uint8_t*>(body.data())) !=
            BROTLI_DECODER_RESULT_SUCCESS ||
        outSize != asset.size)
        return std::nullopt;
    return body;
#endif
}

}  // namespace

std::optional<ServedAsset> find_asset(std::string_view pathAndQuery) {
    std::string_view path = pathAndQuery.substr(0, pathAndQuery.find_first_of("?#"));
    if (path.empty() || path == "/") path = "/index.html";
    for (const CompiledAsset& asset : compiled_assets()) {
        if (path != asset.path) continue;
        auto body = unpack(asset);
        if (!body) return std::nullopt;
        return ServedAsset{asset.mime, std::move(*body)};
    }
    return std::nullopt;
}

}  // namespace orv
