#pragma once
// An entry's name as text. Archives store names as bytes: UTF-8 when flag bit 11 says
// so, else in whatever code page the packing system used. Tools that know better add
// the Info-ZIP Unicode Path extra field (0x7075) with the UTF-8 name.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace orv::install {

// Flag bit 11: the stored name and comment are UTF-8.
constexpr std::uint16_t kFlagUtf8Names = 0x0800;

// The name as UTF-8, in this order: the Unicode Path field when it stands for exactly
// these stored bytes (its CRC-32 matches them); the stored bytes when they are valid
// UTF-8 (flagged or not: many tools write UTF-8 without saying so); otherwise code page
// 866, which is what Russian Windows writes. The result is always valid UTF-8.
std::string entry_name_text(std::string_view stored, const std::uint8_t* extra, std::size_t extra_length);

}  // namespace orv::install
