/*
 * Parses the variable parts of ZIP records from bytes already in memory: extra fields, local
 * headers and data descriptors. Both extra field walks step over records by their stated size and
 * stop at one that runs past the end.
 */
#include "zip/format.hpp"

namespace orv::install::zip_format {

std::optional<std::string> apply_zip64_extra(const Zip64Fields& fields, const std::uint8_t* extra,
                                             std::size_t len) {
    const bool need_u = fields.uncompressed_size && *fields.uncompressed_size == 0xFFFFFFFF;
    const bool need_c = fields.compressed_size && *fields.compressed_size == 0xFFFFFFFF;
    const bool need_o = fields.local_header_offset && *fields.local_header_offset == 0xFFFFFFFF;
    if (!need_u && !need_c && !need_o) return std::nullopt;
    std::size_t pos = 0;
    while (pos + 4 <= len) {
        const std::uint16_t id = le16(extra + pos);
        const std::uint16_t size = le16(extra + pos + 2);
        if (pos + 4 + size > len) break;
        if (id == 0x0001) {
            const std::uint8_t* f = extra + pos + 4;
            std::size_t left = size;
            for (auto [needed, field] : {std::pair{need_u, fields.uncompressed_size},
                                         std::pair{need_c, fields.compressed_size},
                                         std::pair{need_o, fields.local_header_offset}}) {
                // Only replaced fields are stored, so a skipped one does not advance f. If just
                // the compressed size and the offset are needed, they are at bytes 0 and 8 of the
                // record.
                if (!needed) continue;
                // Fields handled before this point have already been overwritten when the error is
                // returned.
                if (left < 8) return "truncated ZIP64 extra field";
                *field = le64(f);
                f += 8;
                left -= 8;
            }
            return std::nullopt;
        }
        pos += 4 + size;
    }
    return "missing ZIP64 extra field";
}

bool has_zip64_extra(const std::uint8_t* extra, std::size_t len) {
    std::size_t pos = 0;
    while (pos + 4 <= len) {
        const std::uint16_t size = le16(extra + pos + 2);
        if (pos + 4 + size > len) return false;
        if (le16(extra + pos) == 0x0001) return true;
        pos += 4 + size;
    }
    return false;
}

// The caller must supply all 30 bytes. Sizes are widened from 32 bits, so a 0xFFFFFFFF marker
// stays as it is here.
LocalHeader parse_local_header(const std::uint8_t* h) {
    LocalHeader l;
    l.flags = le16(h + 6);
    l.method = le16(h + 8);
    l.crc32 = le32(h + 14);
    l.compressed_size = le32(h + 18);
    l.uncompressed_size = le32(h + 22);
    l.name_length = le16(h + 26);
    l.extra_length = le16(h + 28);
    return l;
}

std::optional<DataDescriptor> match_data_descriptor(const std::uint8_t* bytes, std::size_t available,
                                                    bool zip64, const DataDescriptor& decoded) {
    for (bool with_signature : {true, false}) {
        // The order matters when several layouts agree. An empty Deflate entry with sizes 2 and 0
        // in 8-byte form also matches as 4-byte sizes, because the upper half of the 2 reads as
        // the 0. The narrow reading would then report 16 bytes instead of 24.
        for (bool wide : {zip64, !zip64}) {
            const std::size_t start = with_signature ? 4 : 0;
            const std::size_t length = start + 4 + (wide ? 16 : 8);
            // Checked before any read, the signature included, so that no layout reads past the
            // available bytes.
            if (available < length) continue;
            if (with_signature && le32(bytes) != kDataDescriptorSig) continue;
            DataDescriptor d;
            d.crc32 = le32(bytes + start);
            d.compressed_size = wide ? le64(bytes + start + 4) : le32(bytes + start + 4);
            d.uncompressed_size = wide ? le64(bytes + start + 12) : le32(bytes + start + 8);
            d.length = length;
            if (d.crc32 == decoded.crc32 && d.compressed_size == decoded.compressed_size &&
                d.uncompressed_size == decoded.uncompressed_size)
                return d;
        }
    }
    return std::nullopt;
}

}  // namespace orv::install::zip_format
