// The block-code model: over a 256 x 256 image a coarse grid of parent blocks and a
// fine grid of child blocks, given by two levels (log2 of blocks per side), and for
// each child block one mapping and one gray-level map, in row-major order.
//
// Document file (all integers two's complement, little-endian, no padding, no header):
//   offset 0   int32  parent level
//   offset 4   int32  child level
//   offset 8   N entries of 11 bytes, N = 4^child level, row-major over the child grid:
//              +0 int16 parent block column, +2 int16 parent block row,
//              +4 int8 orientation code, +5 int32 contrast x 1000, +9 int16 brightness
// Range positions are not stored; they follow from the entry's index. Bytes after
// the last entry are ignored.
#pragma once

#include <cstdint>
#include <cstddef>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "coding/dsp/PixelRules.h"
#include "platform/Archive.h"
#include "platform/Crt.h"
#include "platform/Object.h"

class CDib;

class CMapping final : public CObject {
    DECLARE_SERIAL(CMapping)
public:
    CMapping() = default;
    CMapping(int domainX, int domainY, int rangeX, int rangeY, int orientation)
        : m_nDomainX(static_cast<std::int16_t>(domainX)), m_nDomainY(static_cast<std::int16_t>(domainY)),
          m_nRangeX(static_cast<std::int16_t>(rangeX)), m_nRangeY(static_cast<std::int16_t>(rangeY)),
          m_nOrientation(static_cast<std::int8_t>(orientation))
    {
    }
    void Serialize(CArchive& ar) override;

    std::int16_t m_nDomainX = 0;
    std::int16_t m_nDomainY = 0;
    std::int16_t m_nRangeX = 0;
    std::int16_t m_nRangeY = 0;
    std::int8_t m_nOrientation = 0;
};

class CGLMap final : public CObject {
    DECLARE_SERIAL(CGLMap)
public:
    // Contrast 500 and a brightness drawn from the runtime generator (0..126).
    CGLMap();
    void Serialize(CArchive& ar) override;

    // The output gray level 0..255 for a shrunk parent value v (GrayLevel).
    std::int16_t Apply(float v) const { return GrayLevel(m_nContrast, m_nBrightness, v); }
    // Stores a fitted contrast s and brightness o, both truncated toward zero.
    void SetFit(float s, float o);

    std::int32_t m_nContrast = 500;
    std::int16_t m_nBrightness = 0;
};

// The entries of a model are made in one block for each array when the grid is built
// or loaded, and each array holds owning pointers into its block: releasing a pointer
// ends its entry, and the model frees the blocks once every entry has ended.
template <class T>
struct EntryEnd {
    void operator()(T* entry) const noexcept { entry->~T(); }
};
template <class T>
using EntryPtr = std::unique_ptr<T, EntryEnd<T>>;

// Room for a fixed number of entries of type T, uninitialised until Make fills the
// next one.
template <class T>
class EntryBlock {
public:
    EntryBlock() = default;
    explicit EntryBlock(std::size_t capacity)
        : m_pSlots(std::allocator<T>().allocate(capacity)), m_nCapacity(capacity)
    {
    }
    EntryBlock(const EntryBlock&) = delete;
    EntryBlock& operator=(const EntryBlock&) = delete;
    ~EntryBlock()
    {
        if (m_pSlots)
            std::allocator<T>().deallocate(m_pSlots, m_nCapacity);
    }
    void Swap(EntryBlock& other) noexcept
    {
        std::swap(m_pSlots, other.m_pSlots);
        std::swap(m_nCapacity, other.m_nCapacity);
        std::swap(m_nMade, other.m_nMade);
    }
    // The next entry, constructed from `args`; there must be room for it.
    template <class... Args>
    EntryPtr<T> Make(Args&&... args)
    {
        return EntryPtr<T>(::new (static_cast<void*>(m_pSlots + m_nMade++)) T(std::forward<Args>(args)...));
    }

private:
    T* m_pSlots = nullptr;
    std::size_t m_nCapacity = 0;
    std::size_t m_nMade = 0;
};

class CIFSM : public CObject {
    DECLARE_SERIAL(CIFSM)
public:
    // Levels 3 and 5, grid built.
    CIFSM();
    // The given levels, grid built: what setting them on a new model and rebuilding its
    // grid gives, without building the first grid. Levels outside the valid range raise
    // std::invalid_argument with the reason of ValidLevels.
    CIFSM(int parentLevel, int childLevel);
    CIFSM(const CIFSM&) = delete;
    CIFSM& operator=(const CIFSM&) = delete;
    ~CIFSM() override;

    // True for 0 <= parent <= child <= 8; otherwise false with the reason in words.
    static bool ValidLevels(int parentLevel, int childLevel, std::string* reason = nullptr);

    // Discards every entry and builds the grid anew from m_nParentLevel and
    // m_nChildLevel. Levels outside the valid range are refused: they are put back
    // to the current geometry's, nothing else changes, and false is returned with
    // the reason. When memory runs out (std::bad_alloc) the model, levels included,
    // is left as it was.
    bool RebuildGrid(std::string* reason = nullptr);
    int GetMappingCount() const { return static_cast<int>(m_mappings.size()); }
    void ResetDomain(CMapping* mapping) const;
    // Whether the entry names a parent block inside the parent grid: every entry of a
    // loaded document does, and a decoding refuses a model where one does not.
    bool InParentGrid(const CMapping& m) const
    {
        return m.m_nDomainX >= 0 && m.m_nDomainX < m_nParentCols && m.m_nDomainY >= 0 && m.m_nDomainY < m_nParentRows;
    }

    // Storing writes the document file described above. Loading validates the levels
    // and every parent block before the model changes; on any failure the model is
    // left exactly as it was and the CException raised says what was wrong.
    void Serialize(CArchive& ar) override;

    // Defined in coding/IFSMDecode.cpp: the plain decoding iteration.
    //
    // One decoding iteration from src into dst (two different 256 x 256 8-bit images
    // with pixels). Returns false with the reason when they are not.
    bool Decode(const CDib& src, CDib& dst, std::string* reason = nullptr) const;
    // The shrunk table of Decode for src (a coding image): cell (X, Y), the mean of the
    // shrink-factor pixels it stands for, at X * ShrunkRows() + Y.
    std::vector<float> ShrunkTable(const CDib& src) const;
    // Writes the child block of entry k into dst from the shrunk table of Decode.
    void MapRange(int k, const float* table, CDib& dst) const;

    // Defined in coding/Statistics.cpp: the plain search's block statistics.
    double ParentPowerMean(int p, int x, int y, const CDib* image) const;
    double ChildPowerMean(int p, int x, int y, const CDib* image) const;
    double CrossMean(const CMapping* mapping, const CDib* image) const;

    // Columns and rows of the shrunk table of Decode.
    int ShrunkCols() const { return m_nParentCols * m_nChildBlockW; }
    int ShrunkRows() const { return m_nParentRows * m_nChildBlockH; }

    std::int32_t m_nParentLevel = 3;
    std::int32_t m_nChildLevel = 5;
    std::int32_t m_nParentCols = 0;
    std::int32_t m_nParentRows = 0;
    std::int32_t m_nChildCols = 0;
    std::int32_t m_nChildRows = 0;
    std::vector<EntryPtr<CMapping>> m_mappings;
    std::vector<EntryPtr<CGLMap>> m_glMaps;
    std::int32_t m_nImageWidth = 256;
    std::int32_t m_nImageHeight = 256;
    std::int32_t m_nParentBlockW = 0;
    std::int32_t m_nParentBlockH = 0;
    std::int32_t m_nChildBlockW = 0;
    std::int32_t m_nChildBlockH = 0;
    std::int32_t m_nShrinkX = 0;
    std::int32_t m_nShrinkY = 0;

private:
    struct Unbuilt {};
    explicit CIFSM(Unbuilt) {}  // levels 3 and 5, no geometry, no entries
    void Adopt(CIFSM& other);   // takes over the other model's levels, geometry and entries
    void ComputeGeometry();
    void BuildEntries();
    void ReleaseEntries();  // ends every entry and frees both blocks
    void Store(CArchive& ar);
    void Load(CArchive& ar);

    // Where the entries of m_mappings and m_glMaps live.
    EntryBlock<CMapping> m_mappingBlock;
    EntryBlock<CGLMap> m_glMapBlock;
};
