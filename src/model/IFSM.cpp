// The block-code model: its grid, its entries and its document file.
#include "model/IFSM.h"

#include <bit>
#include <stdexcept>
#include <utility>

// Keeps the entries of a block code and moves them to and from an archive. The two levels fix the
// geometry and the geometry fixes the number of entries, so levels are validated first, geometry
// computed next and entries made last. RebuildGrid and Load do this in a separate model and swap
// it in through Adopt, which leaves the current model intact on failure. Mapping k and gray-level
// map k belong to the same child block.
IMPLEMENT_SERIAL(CMapping, CObject, 313)
IMPLEMENT_SERIAL(CGLMap, CObject, 313)
IMPLEMENT_SERIAL(CIFSM, CObject, 313)

void CMapping::Serialize(CArchive& ar)
{
    // The order and the member types set the stored layout, so changing either changes the
    // document format.
    if (ar.IsStoring())
        ar << m_nDomainX << m_nDomainY << m_nOrientation;
    else
        ar >> m_nDomainX >> m_nDomainY >> m_nOrientation;
}

CGLMap::CGLMap()
{
    // floor(r * 127 / 32768) for r in 0..32767: 0..126.
    m_nBrightness = static_cast<std::int16_t>(CrtRand() * (1.0 / 32768) * 127);
}

void CGLMap::Serialize(CArchive& ar)
{
    if (ar.IsStoring())
        ar << m_nContrast << m_nBrightness;
    else
        ar >> m_nContrast >> m_nBrightness;
}

// The contrast is multiplied in double, which can change the truncated result: 0.7f lies just
// under 0.7, so 699 is stored, where a float product would round to 700. A brightness of 40000
// wraps to -25536.
void CGLMap::SetFit(float s, float o)
{
    m_nContrast = TruncToInt32(static_cast<double>(s) * 1000);
    // The low 16 bits of the truncated brightness, as two's complement.
    m_nBrightness = static_cast<std::int16_t>(static_cast<std::uint16_t>(
        static_cast<std::uint32_t>(TruncToInt32(static_cast<double>(o))) & 0xFFFFu));
}

CIFSM::CIFSM()
{
    m_nParentLevel = 3;
    m_nChildLevel = 5;
    ComputeGeometry();
    BuildEntries();
}

CIFSM::CIFSM(int parentLevel, int childLevel)
{
    std::string reason;
    if (!ValidLevels(parentLevel, childLevel, &reason))
        throw std::invalid_argument(reason);
    m_nParentLevel = parentLevel;
    m_nChildLevel = childLevel;
    ComputeGeometry();
    BuildEntries();
}

CIFSM::~CIFSM()
{
    // The blocks are declared after the pointer arrays, so member destruction would free them
    // first and the pointers would then end entries in freed memory. Ending the entries here
    // avoids that.
    ReleaseEntries();
}

void CIFSM::ReleaseEntries()
{
    // The pointers end their entries before the blocks holding them go.
    m_mappings.clear();
    m_glMaps.clear();
    // The empty temporary takes over the old memory and frees it at the end of the statement.
    EntryBlock<CMapping>().Swap(m_mappingBlock);
    EntryBlock<CGLMap>().Swap(m_glMapBlock);
}

bool CIFSM::ValidLevels(int parentLevel, int childLevel, std::string* reason)
{
    // parent <= child keeps the shrink factors at 1 or more, so dividing by them is defined; child
    // <= 8 keeps a child block at least one pixel wide.
    if (0 <= parentLevel && parentLevel <= childLevel && childLevel <= 8)
        return true;
    if (reason)
        *reason = "levels out of range (parent " + std::to_string(parentLevel) + ", child " +
                  std::to_string(childLevel) + "); 0 <= parent <= child <= 8 is needed";
    return false;
}

// Needs valid levels. Levels 3 and 5 give 8 x 8 parent blocks of 32 pixels a side, 32 x 32 child
// blocks of 8 pixels, and shrink factors of 4.
void CIFSM::ComputeGeometry()
{
    m_nParentCols = m_nParentRows = 1 << m_nParentLevel;
    m_nChildCols = m_nChildRows = 1 << m_nChildLevel;
    m_nImageWidth = m_nImageHeight = 256;
    m_nChildBlockW = m_nImageWidth / m_nChildCols;
    m_nChildBlockH = m_nImageHeight / m_nChildRows;
    m_nParentBlockW = m_nImageWidth / m_nParentCols;
    m_nParentBlockH = m_nImageHeight / m_nParentRows;
    m_nShrinkX = m_nParentBlockW / m_nChildBlockW;
    m_nShrinkY = m_nParentBlockH / m_nChildBlockH;
}

void CIFSM::BuildEntries()
{
    ReleaseEntries();
    // Every build starts from the same seed, so equal levels give equal entries.
    CrtSrand(300);
    const std::size_t count = static_cast<std::size_t>(m_nChildRows) * static_cast<std::size_t>(m_nChildCols);
    // Make does not check for room, so the capacity has to match the number of entries the loops
    // below create.
    EntryBlock<CMapping>(count).Swap(m_mappingBlock);
    EntryBlock<CGLMap>(count).Swap(m_glMapBlock);
    m_mappings.reserve(count);
    m_glMaps.reserve(count);
    for (int y = 0; y < m_nChildRows; ++y) {
        for (int x = 0; x < m_nChildCols; ++x) {
            // Each child block starts with the parent block that covers it: at levels 3 and 5,
            // child (13, 6) gets parent (3, 1).
            m_mappings.push_back(m_mappingBlock.Make(x / m_nShrinkX, y / m_nShrinkY, x, y, 0));
            // Each construction draws one brightness, so the row-major order of the loops decides
            // which entry gets which value.
            m_glMaps.push_back(m_glMapBlock.Make());
        }
    }
}

bool CIFSM::RebuildGrid(std::string* reason)
{
    // Puts back the levels that the geometry was built from.
    auto keepLevels = [this] {
        // The column counts still describe the old grid and are powers of two, so their trailing
        // zeros give the level: 32 columns give 5.
        m_nParentLevel = std::countr_zero(static_cast<unsigned>(m_nParentCols));
        m_nChildLevel = std::countr_zero(static_cast<unsigned>(m_nChildCols));
    };
    if (!ValidLevels(m_nParentLevel, m_nChildLevel, reason)) {
        keepLevels();
        return false;
    }
    // The new grid is built apart and takes the old one's place only when complete, so
    // running out of memory on the way leaves the model as it was.
    CIFSM built{Unbuilt{}};
    built.m_nParentLevel = m_nParentLevel;
    built.m_nChildLevel = m_nChildLevel;
    try {
        built.ComputeGeometry();
        built.BuildEntries();
    } catch (...) {
        keepLevels();
        throw;
    }
    // After the swap, built holds the old entries and ends them on return, so pointers to them
    // kept elsewhere become invalid.
    Adopt(built);
    return true;
}

// Applies the rule of BuildEntries to one entry, from its range position; its orientation and
// gray-level map stay as they are.
void CIFSM::ResetDomain(CMapping* mapping) const
{
    mapping->m_nDomainX = static_cast<std::int16_t>(mapping->m_nRangeX / m_nShrinkX);
    mapping->m_nDomainY = static_cast<std::int16_t>(mapping->m_nRangeY / m_nShrinkY);
}

void CIFSM::Serialize(CArchive& ar)
{
    if (ar.IsStoring())
        Store(ar);
    else
        Load(ar);
}

void CIFSM::Store(CArchive& ar)
{
    ar << m_nParentLevel << m_nChildLevel;
    // Each mapping is followed at once by its gray-level map, the order in which Load reads them
    // back.
    for (int k = 0; k < GetMappingCount(); ++k) {
        m_mappings[k]->Serialize(ar);
        m_glMaps[k]->Serialize(ar);
    }
}

void CIFSM::Load(CArchive& ar)
{
    // Everything is read into a new model first; only a complete, valid file
    // replaces this one.
    CIFSM loaded{Unbuilt{}};
    try {
        ar >> loaded.m_nParentLevel;
        ar >> loaded.m_nChildLevel;
    } catch (const CArchiveException& e) {
        // Only an early end is reworded to say where it happened; other archive errors pass
        // through unchanged.
        if (e.m_cause == CArchiveException::endOfFile)
            throw CArchiveException(CArchiveException::endOfFile, "inside the levels");
        throw;
    }
    std::string reason;
    // This check has to precede the shifts and allocations below; it limits n to 65536 entries.
    if (!ValidLevels(loaded.m_nParentLevel, loaded.m_nChildLevel, &reason))
        throw CArchiveException(CArchiveException::badData, reason);
    // InParentGrid and the range positions in the loop depend on this geometry.
    loaded.ComputeGeometry();

    const int n = (1 << loaded.m_nChildLevel) * (1 << loaded.m_nChildLevel);
    EntryBlock<CMapping>(static_cast<std::size_t>(n)).Swap(loaded.m_mappingBlock);
    EntryBlock<CGLMap>(static_cast<std::size_t>(n)).Swap(loaded.m_glMapBlock);
    loaded.m_mappings.reserve(static_cast<std::size_t>(n));
    loaded.m_glMaps.reserve(static_cast<std::size_t>(n));
    for (int k = 0; k < n; ++k) {
        EntryPtr<CMapping> mapping = loaded.m_mappingBlock.Make();
        // The constructor draws a brightness that Serialize then overwrites, so a load also
        // advances the runtime generator.
        EntryPtr<CGLMap> glMap = loaded.m_glMapBlock.Make();
        try {
            mapping->Serialize(ar);
            glMap->Serialize(ar);
        } catch (const CArchiveException& e) {
            if (e.m_cause == CArchiveException::endOfFile)
                throw CArchiveException(CArchiveException::endOfFile,
                                        "inside entry " + std::to_string(k) + " of " + std::to_string(n));
            throw;
        }
        // At parent level 3, columns and rows 0..7 pass, while -1 or 8 is refused.
        if (!loaded.InParentGrid(*mapping))
            throw CArchiveException(
                CArchiveException::badData,
                "entry " + std::to_string(k) + " names parent block (" + std::to_string(mapping->m_nDomainX) +
                    ", " + std::to_string(mapping->m_nDomainY) + ") outside the " +
                    std::to_string(loaded.m_nParentCols) + " x " + std::to_string(loaded.m_nParentRows) +
                    " parent grid");
        // At child level 5, entry 200 is at column 200 % 32 = 8 and row 200 / 32 = 6.
        mapping->m_nRangeX = static_cast<std::int16_t>(k % loaded.m_nChildCols);
        mapping->m_nRangeY = static_cast<std::int16_t>(k / loaded.m_nChildCols);
        // Until this move the local pointers own the entry; if anything above throws, they end it
        // before loaded frees its blocks.
        loaded.m_mappings.push_back(std::move(mapping));
        loaded.m_glMaps.push_back(std::move(glMap));
    }
    Adopt(loaded);
}

// Pointers and blocks must be swapped together, since each pointer refers into its block. Nothing
// is allocated here. Only this model's geometry is recomputed; the other keeps its previous
// geometry beside the swapped levels, so it should only be destroyed afterwards.
void CIFSM::Adopt(CIFSM& other)
{
    std::swap(m_nParentLevel, other.m_nParentLevel);
    std::swap(m_nChildLevel, other.m_nChildLevel);
    std::swap(m_mappings, other.m_mappings);
    std::swap(m_glMaps, other.m_glMaps);
    m_mappingBlock.Swap(other.m_mappingBlock);
    m_glMapBlock.Swap(other.m_glMapBlock);
    ComputeGeometry();
}
