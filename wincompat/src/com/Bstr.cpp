// BSTR: a 32-bit byte length, the UTF-16 units, and a NUL; the pointer is to the first unit.
#include "wincompat/Com.h"
#include "wincompat/Kernel.h"

#include <cstdlib>
#include <cstring>
#include <limits>

namespace {
constexpr std::size_t kPrefix = sizeof(std::uint32_t);

// Valid only for a non-null pointer made by SysAllocStringLen; callers check for null first.
std::uint32_t* prefixOf(BSTR s) { return reinterpret_cast<std::uint32_t*>(reinterpret_cast<char*>(s) - kPrefix); }
} // namespace

BSTR SysAllocStringLen(const OLECHAR* strIn, UINT ui)
{
    // Keeps the byte length and the whole block within 32 bits: the largest ui accepted is
    // 2147483644.
    if (ui > (std::numeric_limits<std::uint32_t>::max() - kPrefix - sizeof(OLECHAR)) / sizeof(OLECHAR))
        return nullptr;
    const std::size_t bytes = std::size_t(ui) * sizeof(OLECHAR);
    auto* block = static_cast<char*>(std::malloc(kPrefix + bytes + sizeof(OLECHAR)));
    if (!block)
        return nullptr;
    // Counts neither prefix nor terminator: three units store 6 in a block of 12 bytes.
    const std::uint32_t length = std::uint32_t(bytes);
    std::memcpy(block, &length, kPrefix);
    auto* text = reinterpret_cast<OLECHAR*>(block + kPrefix);
    // The count decides, so embedded NULs are copied; a null strIn gives ui zeroed units to fill
    // in.
    if (strIn)
        std::memcpy(text, strIn, bytes);
    else
        std::memset(text, 0, bytes);
    text[ui] = 0;
    return text;
}

BSTR SysAllocString(const OLECHAR* psz)
{
    return psz ? SysAllocStringLen(psz, UINT(wincompat::utf16Length(psz))) : nullptr;
}

UINT SysStringByteLen(BSTR bstr) { return bstr ? *prefixOf(bstr) : 0; }
UINT SysStringLen(BSTR pbstr) { return SysStringByteLen(pbstr) / UINT(sizeof(OLECHAR)); }

void SysFreeString(BSTR bstrString)
{
    // The allocation starts at the prefix, so that address is freed, not the text's.
    if (bstrString)
        std::free(prefixOf(bstrString));
}
