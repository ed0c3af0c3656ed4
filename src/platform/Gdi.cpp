// The display objects an image buffer owns: its logical palette and DIB section.
#include "platform/Gdi.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
// Creates palettes and DIB sections on the heap and counts them through the constructor and
// destructor of their common base. The creators return null when the input is unusable or memory
// runs out; otherwise the caller owns the object and ends it with DeleteObject.
std::atomic<long> g_liveObjects{0};
constexpr std::int64_t kMaxSectionBytes = 64ll << 20;
}  // namespace

CGdiObject::CGdiObject()
{
    ++g_liveObjects;
}

CGdiObject::~CGdiObject()
{
    --g_liveObjects;
}

long LiveGdiObjectCount()
{
    return g_liveObjects.load();
}

HPALETTE CreatePalette(const LOGPALETTE* record)
{
    if (!record || record->palVersion != 0x300)
        return nullptr;
    auto* palette = new (std::nothrow) CPaletteObject;
    if (!palette)
        return nullptr;
    try {
        palette->entries.assign(record->palPalEntry, record->palPalEntry + record->palNumEntries);
    } catch (const std::bad_alloc&) {
        delete palette;
        return nullptr;
    }
    return palette;
}

HBITMAP CreateDIBSection(HDC, const BITMAPINFOHEADER* info, UINT, void** bits, void*, DWORD)
{
    if (bits)
        *bits = nullptr;
    if (!info || info->biWidth <= 0 || info->biHeight == 0 || info->biBitCount == 0)
        return nullptr;
    // Computed in 64 bits so that a large width cannot overflow before the limit is checked. Three
    // pixels of 24 bits are 72 bits, which round up to three 32-bit units, or 12 bytes.
    std::int64_t rowBits = std::int64_t(info->biWidth) * info->biBitCount;
    std::int64_t rowBytes = (rowBits + 31) / 32 * 4;
    // A negative height is valid and counts by its magnitude; widening comes before the sign
    // change so that the lowest value can be negated.
    std::int64_t height = info->biHeight < 0 ? -std::int64_t(info->biHeight) : info->biHeight;
    std::int64_t size = rowBytes * height;
    if (size <= 0 || size > kMaxSectionBytes)
        return nullptr;
    auto* section = new (std::nothrow) CDibSectionObject;
    if (!section)
        return nullptr;
    section->bits.reset(new (std::nothrow) BYTE[static_cast<std::size_t>(size)]());
    if (!section->bits) {
        delete section;
        return nullptr;
    }
    section->size = static_cast<std::size_t>(size);
    if (bits)
        *bits = section->bits.get();
    return section;
}

BOOL DeleteObject(HGDIOBJ object)
{
    if (!object)
        return FALSE;
    // The virtual destructor lets this base pointer free the entries or pixels too.
    delete object;
    return TRUE;
}
