#pragma once
// ZIP record layouts shared by the directory reader and the streaming reader:
// little-endian fields, record signatures, the ZIP64 extra field, local headers and
// data descriptors.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace orv::install::zip_format {

constexpr std::uint32_t kLocalHeaderSig = 0x04034b50;
constexpr std::uint32_t kCentralHeaderSig = 0x02014b50;
constexpr std::uint32_t kEndSig = 0x06054b50;
constexpr std::uint32_t kZip64EndSig = 0x06064b50;
constexpr std::uint32_t kZip64LocatorSig = 0x07064b50;
constexpr std::uint32_t kDataDescriptorSig = 0x08074b50;
constexpr std::uint32_t kArchiveExtraDataSig = 0x08064b50;
constexpr std::uint32_t kDigitalSignatureSig = 0x05054b50;
constexpr std::size_t kLocalHeaderSize = 30;

// Flag bit 3: sizes and CRC-32 follow the data in a data descriptor.
constexpr std::uint16_t kFlagDataDescriptor = 0x0008;

inline std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
inline std::uint32_t le32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
           (std::uint32_t(p[3]) << 24);
}
inline std::uint64_t le64(const std::uint8_t* p) { return le32(p) | (std::uint64_t(le32(p + 4)) << 32); }

// The fields a ZIP64 extra field may replace. Only those holding 0xFFFFFFFF are looked
// up, in the order the format stores them.
struct Zip64Fields {
    std::uint64_t* uncompressed_size = nullptr;
    std::uint64_t* compressed_size = nullptr;
    std::uint64_t* local_header_offset = nullptr;
};

// Replaces 0xFFFFFFFF fields with their values from the extra field. Returns a
// description of the fault when the extra field lacks them.
std::optional<std::string> apply_zip64_extra(const Zip64Fields& fields, const std::uint8_t* extra,
                                             std::size_t len);

// Whether the extra field holds a ZIP64 record at all (then a data descriptor carries
// 8-byte sizes).
bool has_zip64_extra(const std::uint8_t* extra, std::size_t len);

// The fixed part of a local header; name and extra field follow it.
struct LocalHeader {
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    std::uint32_t crc32 = 0;
    std::uint64_t compressed_size = 0;
    std::uint64_t uncompressed_size = 0;
    std::uint16_t name_length = 0;
    std::uint16_t extra_length = 0;

    std::uint64_t variable_length() const { return std::uint64_t(name_length) + extra_length; }
    bool has_data_descriptor() const { return (flags & kFlagDataDescriptor) != 0; }
};

// Reads the 30 fixed bytes of a local header whose signature has been checked.
LocalHeader parse_local_header(const std::uint8_t* bytes);

// What a data descriptor states about the entry before it.
struct DataDescriptor {
    std::uint32_t crc32 = 0;
    std::uint64_t compressed_size = 0;
    std::uint64_t uncompressed_size = 0;
    std::size_t length = 0;  // bytes the descriptor takes
};

// The descriptor at `bytes` (up to `available` bytes) that agrees with the decoded
// entry: with or without its optional signature, with 4- or 8-byte sizes (8 first when
// zip64). Nothing when no reading agrees.
std::optional<DataDescriptor> match_data_descriptor(const std::uint8_t* bytes, std::size_t available,
                                                    bool zip64, const DataDescriptor& decoded);

// The longest a data descriptor can be.
constexpr std::size_t kMaxDataDescriptorSize = 24;

}  // namespace orv::install::zip_format
