// Display objects that an image buffer owns: a logical palette and a DIB section
// (pixel storage laid out as a bitmap info block describes). The desktop draws with
// them; the core only creates and deletes them.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "platform/Types.h"

struct CGdiObject {
    CGdiObject();
    CGdiObject(const CGdiObject&) = delete;
    CGdiObject& operator=(const CGdiObject&) = delete;
    virtual ~CGdiObject();
};

struct CPaletteObject : CGdiObject {
    std::vector<PALETTEENTRY> entries;
};

struct CDibSectionObject : CGdiObject {
    std::unique_ptr<BYTE[]> bits;
    std::size_t size = 0;
};

using HGDIOBJ = CGdiObject*;
using HPALETTE = CPaletteObject*;
using HBITMAP = CDibSectionObject*;
using HDC = void*;

inline constexpr UINT DIB_RGB_COLORS = 0;

// A palette holding the record's entries; null when the record is unusable.
HPALETTE CreatePalette(const LOGPALETTE* record);
// Pixel storage of the size `info` describes (rows padded to 32 bits), zero-filled;
// *bits receives its address. Null (and *bits null) when the size is not usable.
HBITMAP CreateDIBSection(HDC dc, const BITMAPINFOHEADER* info, UINT usage, void** bits,
                         void* section = nullptr, DWORD offset = 0);
BOOL DeleteObject(HGDIOBJ object);

// How many display objects exist right now (for leak checks).
long LiveGdiObjectCount();
