// Snapshots of a model or an image buffer, for checking that a call left it unchanged.
#include "support/ModelState.h"

#include <gtest/gtest.h>

namespace test {

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of EntryValues. A failed comparison then shows named values instead of raw bytes.
void PrintTo(const EntryValues& e, std::ostream* os)
{
    *os << "{domain (" << e.domainX << ", " << e.domainY << "), range (" << e.rangeX << ", " << e.rangeY
        << "), code " << e.orientation << ", contrast " << e.contrast << ", brightness " << e.brightness << "}";
}

// One index reads both lists, so `k` must lie below the size of each; the subscripts do no
// checking.
EntryValues EntryOf(const CIFSM& m, int k)
{
    const CMapping& map = *m.m_mappings[k];
    const CGLMap& gl = *m.m_glMaps[k];
    return {map.m_nDomainX, map.m_nDomainY, map.m_nRangeX, map.m_nRangeY, map.m_nOrientation,
            gl.m_nContrast, gl.m_nBrightness};
}

ModelState StateOf(const CIFSM& m)
{
    ModelState s;
    // Values are compared by position only, so a new field needs just one fixed place in this
    // list. The last element counts the gray-level maps, while the length of `entries` follows
    // GetMappingCount, so a change in either count shows up.
    s.geometry = {m.m_nParentLevel,  m.m_nChildLevel,   m.m_nParentCols,   m.m_nParentRows,
                  m.m_nChildCols,    m.m_nChildRows,    m.m_nImageWidth,   m.m_nImageHeight,
                  m.m_nParentBlockW, m.m_nParentBlockH, m.m_nChildBlockW,  m.m_nChildBlockH,
                  m.m_nShrinkX,      m.m_nShrinkY,      static_cast<int>(m.m_glMaps.size())};
    for (int k = 0; k < m.GetMappingCount(); ++k)
        s.entries.push_back(EntryOf(m, k));
    return s;
}

void ExpectEmpty(const CDib& d)
{
    // EXPECT rather than ASSERT lets one run report every field that is not cleared.
    EXPECT_EQ(d.m_pColorTable, nullptr);
    EXPECT_EQ(d.m_hBitmap, nullptr);
    EXPECT_EQ(d.m_pBits, nullptr);
    EXPECT_EQ(d.m_pInfo, nullptr);
    EXPECT_EQ(d.m_nInfoAlloc, 0);
    EXPECT_EQ(d.m_nBitsAlloc, 0);
    EXPECT_EQ(d.m_nImageBytes, 0u);
    EXPECT_EQ(d.m_nColors, 0);
    EXPECT_EQ(d.m_hPalette, nullptr);
    EXPECT_EQ(d.Size(), CSize(0, 0));
}

}  // namespace test
