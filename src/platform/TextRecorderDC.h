// A drawing surface that keeps the texts drawn on it, in drawing order, and draws
// nothing: what a view writes, for its printed page and for tests.
#pragma once

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "platform/Dc.h"

class CTextRecorderDC : public CDC {
public:
    struct Drawn {
        int x;
        int y;
        std::string text;
    };

    BOOL TextOut(int x, int y, const char* text, int length) override
    {
        m_texts.push_back({x, y, std::string(text, static_cast<std::size_t>(std::max(length, 0)))});
        return TRUE;
    }
    void FillSolidRect(int, int, int, int, COLORREF) override {}
    void FrameRect(const RECT&, COLORREF) override {}
    HPALETTE SelectPalette(HPALETTE palette, BOOL) override
    {
        std::swap(palette, m_palette);
        return palette;
    }
    UINT RealizePalette() override { return 0; }
    int SetStretchBltMode(int mode) override { return mode; }
    int StretchDIBits(int, int, int, int, int, int, int, int srcHeight, const void*, std::size_t,
                      const BITMAPINFOHEADER*, std::size_t, UINT, DWORD) override
    {
        return srcHeight;
    }

    const std::vector<Drawn>& Texts() const { return m_texts; }

    // The lines from the top down; texts drawn on one line are joined from left to
    // right.
    std::vector<std::string> Lines() const
    {
        std::vector<Drawn> sorted = m_texts;
        std::stable_sort(sorted.begin(), sorted.end(),
                         [](const Drawn& a, const Drawn& b) { return a.y != b.y ? a.y < b.y : a.x < b.x; });
        std::vector<std::string> lines;
        for (std::size_t i = 0; i < sorted.size(); ++i) {
            if (i > 0 && sorted[i].y == sorted[i - 1].y)
                lines.back() += "   " + sorted[i].text;
            else
                lines.push_back(sorted[i].text);
        }
        return lines;
    }

private:
    std::vector<Drawn> m_texts;
    HPALETTE m_palette = nullptr;
};
