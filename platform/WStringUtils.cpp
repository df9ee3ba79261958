/*
 * Encodes a wide string as UTF-8, treating each wchar_t as one code point and writing '?' for
 * surrogate values and for anything above 0x10FFFF.
 */
#include "WStringUtils.h"

#include <cstdint>

namespace ZAV {

std::string wstringToString(const std::wstring& text)
{
    std::string out;
    // One byte per unit is only a lower bound; longer sequences grow the string past it.
    out.reserve(text.size());
    for (wchar_t wide : text) {
        const uint32_t c = static_cast<uint32_t>(wide);
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            // Two bytes cover 0x80 to 0x7FF: for example 0xE9 gives 0xC0|3 = 0xC3, then 0x80|0x29
            // = 0xA9.
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            out += '?';
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c <= 0x10FFFF) {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += '?';
        }
    }
    return out;
}

} // namespace ZAV
