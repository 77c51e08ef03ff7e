#include "wincompat/Guid.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <tuple>

// A total order fit for map keys, but not the order of the text: on a little-endian machine Data1
// 0x100 sorts before 1, because its lowest byte is 0.
bool operator<(const GUID& a, const GUID& b)
{
    return std::memcmp(&a, &b, sizeof(GUID)) < 0;
}

namespace wincompat {

std::string guidToString(const GUID& g)
{
    char text[40];
    // Data1 is unsigned long on Windows, a 32-bit unsigned int here.
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", unsigned(g.Data1), g.Data2,
                  g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    return text;
}

namespace {

// Accepts both cases; *v is left untouched when c is no hex digit.
bool hexValue(char c, unsigned* v)
{
    if (c >= '0' && c <= '9')
        *v = unsigned(c - '0');
    else if (c >= 'a' && c <= 'f')
        *v = unsigned(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F')
        *v = unsigned(c - 'A' + 10);
    else
        return false;
    return true;
}

} // namespace

bool guidFromString(const std::string& text, GUID* out)
{
    if (!out)
        return false;
    std::string s = text;
    if (s.size() == 38 && s.front() == '{' && s.back() == '}')
        s = s.substr(1, 36);
    if (s.size() != 36 || s[8] != '-' || s[13] != '-' || s[18] != '-' || s[23] != '-')
        return false;
    std::uint8_t bytes[16];
    int n = 0;
    for (std::size_t i = 0; i < s.size();) {
        if (s[i] == '-') {
            ++i;
            continue;
        }
        unsigned hi, lo;
        if (!hexValue(s[i], &hi) || !hexValue(s[i + 1], &lo))
            return false;
        bytes[n++] = std::uint8_t(hi << 4 | lo);
        i += 2;
    }
    GUID g;
    // The bytes are in text order, highest first, so the three integer fields are built by
    // shifting: 00000001 gives Data1 1 on any machine. Data4 is a byte array and is copied as it
    // stands.
    g.Data1 = std::uint32_t(bytes[0]) << 24 | std::uint32_t(bytes[1]) << 16 | std::uint32_t(bytes[2]) << 8 | bytes[3];
    g.Data2 = std::uint16_t(bytes[4] << 8 | bytes[5]);
    g.Data3 = std::uint16_t(bytes[6] << 8 | bytes[7]);
    std::memcpy(g.Data4, bytes + 8, 8);
    *out = g;
    return true;
}

std::size_t GuidHash::operator()(const GUID& g) const noexcept
{
    std::uint64_t a, b;
    std::memcpy(&a, &g, 8);
    std::memcpy(&b, reinterpret_cast<const char*>(&g) + 8, 8);
    // Multiplying one half first keeps equal halves from cancelling in the exclusive or, which
    // would hash every such GUID from 0.
    return std::hash<std::uint64_t>()(a * 0x9E3779B97F4A7C15ull ^ b);
}

} // namespace wincompat
