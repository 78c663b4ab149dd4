// The 16-byte VST3 component id of the plug-in.
//
// The id is the text "TOVPluginKRX-DAL" laid out in COM-GUID byte order: the
// text is read as a GUID {Data1, Data2, Data3, Data4[8]} written big-endian,
// and the GUID is stored little-endian, so the first four bytes are reversed,
// the next two pairs are each swapped and the last eight stay as they stand.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace krx::plugin {

using Guid = std::array<uint8_t, 16>;

// Source position of each stored byte.
inline constexpr std::array<size_t, 16> COM_GUID_ORDER = {3, 2, 1, 0, 5, 4, 7, 6,
                                                          8, 9, 10, 11, 12, 13, 14, 15};

// The bytes of a 16-character text, as they stand.
constexpr Guid text_bytes(const char (&text)[17]) {
    Guid out{};
    for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint8_t>(text[i]);
    return out;
}

// The bytes of a 16-character text in COM-GUID byte order.
constexpr Guid com_guid_bytes(const char (&text)[17]) {
    Guid out{};
    for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint8_t>(text[COM_GUID_ORDER[i]]);
    return out;
}

inline constexpr Guid COMPONENT_ID = com_guid_bytes("TOVPluginKRX-DAL");

static_assert(COMPONENT_ID == text_bytes("PVOTulignKRX-DAL"));

}  // namespace krx::plugin
