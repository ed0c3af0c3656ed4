// The block inspector: child blocks of an image beside what the decoding iteration
// writes into them, through the model's own ShrunkTable and MapRange.
#include "coding/BlockInspect.h"

#include <algorithm>
#include <cmath>

#include "coding/dsp/Arithmetic.h"
#include "image/BmpWrite.h"

// Three flags give eight cases, each with its own phrase. The flips on their own keep rows as
// rows; with the transpose they become quarter turns or diagonal reflections.
std::string OrientationEffect(int code)
{
    const Orientation t = DecodeOrientation(code);
    // Cell (u, v) lands at: flips first, then the swap of the two coordinates.
    if (!t.transpose) {
        if (t.flipRows && t.flipColumns)
            return "turned half round";
        if (t.flipRows)
            return "mirrored top to bottom";
        if (t.flipColumns)
            return "mirrored left to right";
        return "as it is";
    }
    // Both flips and the swap send (u, v) to (n - 1 - v, n - 1 - u). With n = 4, cell (0, 0) goes
    // to (3, 3) while (3, 0) stays where it is, so the fixed diagonal is the one from top right to
    // bottom left.
    if (t.flipRows && t.flipColumns)
        return "reflected in the other diagonal";
    if (t.flipRows)  // (u, v) -> (n - 1 - v, u)
        return "turned a quarter clockwise";
    if (t.flipColumns)  // (u, v) -> (v, n - 1 - u)
        return "turned a quarter anticlockwise";
    return "reflected in the main diagonal";
}

// Entry k is spread over two parallel arrays, m_mappings for the geometry and m_glMaps for the
// gray levels. k is not checked, so it must lie in 0..GetMappingCount() - 1.
BlockEntry DescribeEntry(const CIFSM& model, int k)
{
    const CMapping& m = *model.m_mappings[k];
    const CGLMap& g = *model.m_glMaps[k];
    BlockEntry e;
    e.index = k;
    e.childColumn = m.m_nRangeX;
    e.childRow = m.m_nRangeY;
    e.parentColumn = m.m_nDomainX;
    e.parentRow = m.m_nDomainY;
    e.orientation = m.m_nOrientation;
    e.orientationEffect = OrientationEffect(m.m_nOrientation);
    e.contrastStored = g.m_nContrast;
    // The stored integer counts thousandths: 750 stands for a contrast of 0.75.
    e.contrast = g.m_nContrast / 1000.0;
    e.brightness = g.m_nBrightness;
    return e;
}

namespace {

// Both blocks must have the same number of pixels, since the loop runs over the size of `a`.
// Differences of 3 and -4 give a sum of 25 and a mean of 12.5; empty blocks give 0 for both.
BlockError ErrorOf(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b)
{
    BlockError e;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const int d = static_cast<int>(a[i]) - static_cast<int>(b[i]);
        e.squaredSum += static_cast<std::uint64_t>(d * d);
    }
    e.meanSquared = a.empty() ? 0 : static_cast<double>(e.squaredSum) / static_cast<double>(a.size());
    return e;
}

// The pixels of child block k of `image`, rows top first.
std::vector<std::uint8_t> ChildPixels(const CIFSM& model, int k, const CDib& image)
{
    // m_nRangeX and m_nRangeY count blocks, not pixels: with blocks 4 wide, column 3 starts at
    // pixel 12.
    const CMapping& m = *model.m_mappings[k];
    const int w = model.m_nChildBlockW;
    const int h = model.m_nChildBlockH;
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            pixels[static_cast<std::size_t>(y) * w + x] =
                static_cast<std::uint8_t>(image.PixelAt(m.m_nRangeX * w + x, m.m_nRangeY * h + y));
    return pixels;
}

}  // namespace

BlockError ChildBlockError(const CIFSM& model, int k, const CDib& image, const CDib& target)
{
    return ErrorOf(ChildPixels(model, k, image), ChildPixels(model, k, target));
}

bool BlockInspector::Load(const CIFSM& model, const CDib& target, std::string* reason)
{
    // One decoding iteration refuses exactly what the inspector cannot look at.
    auto scratch = std::make_unique<CDib>();
    // Decode needs a destination that is already a coding image, and so does the block-wise
    // mapping later on, which reuses this one.
    MakeBlankImage(*scratch);
    if (!model.Decode(target, *scratch, reason))
        return false;
    // The members change only once the trial decoding has succeeded, so a refusal leaves an
    // earlier Load in force. Model and target are kept by address, not copied.
    m_pModel = &model;
    m_pTarget = &target;
    m_table = model.ShrunkTable(target);
    m_pScratch = std::move(scratch);
    return true;
}

// `table` has to be the shrunk table of `image`, or `mapped` would come from another picture than
// `child`. Load must have succeeded first, as the model and the scratch image come from there.
BlockPair BlockInspector::Pair(int k, const CDib& image, const std::vector<float>& table)
{
    const CIFSM& model = *m_pModel;
    model.MapRange(k, table.data(), *m_pScratch);
    BlockPair p;
    p.width = model.m_nChildBlockW;
    p.height = model.m_nChildBlockH;
    p.child = ChildPixels(model, k, image);
    // Block k is copied out of the scratch image at once, because later calls reuse that image.
    p.mapped = ChildPixels(model, k, *m_pScratch);
    p.difference.resize(p.child.size());
    // The difference is signed and kept as int, since it runs from -255 to 255: a child pixel of
    // 10 against a mapped one of 14 gives -4.
    for (std::size_t i = 0; i < p.child.size(); ++i)
        p.difference[i] = static_cast<int>(p.child[i]) - static_cast<int>(p.mapped[i]);
    p.error = ErrorOf(p.child, p.mapped);
    return p;
}

BlockPair BlockInspector::Collage(int k)
{
    return Pair(k, *m_pTarget, m_table);
}

BlockPair BlockInspector::PairOf(int k, const CDib& image)
{
    // The temporary table lives until Pair returns. It is formed anew for each call, so asking for
    // many blocks of one image this way costs a whole table every time.
    return Pair(k, image, m_pModel->ShrunkTable(image));
}

BlockReport BlockInspector::Inspect(int k, const CDib* iterate)
{
    const CIFSM& model = *m_pModel;
    const CDib& target = *m_pTarget;
    BlockReport r;
    r.entry = DescribeEntry(model, k);
    r.collage = Collage(k);

    // The search's score of this pairing, from the same statistics and fit it uses.
    const CMapping& m = *model.m_mappings[k];
    // The means are narrowed to float before ParentSpreadOf and CandidateError see them; keeping
    // them in double could give a score that differs from the search's in the last digits.
    const float Pm = static_cast<float>(model.ParentPowerMean(1, m.m_nDomainX, m.m_nDomainY, &target));
    const float Pr = static_cast<float>(model.ParentPowerMean(2, m.m_nDomainX, m.m_nDomainY, &target));
    const float Cm = static_cast<float>(model.ChildPowerMean(1, m.m_nRangeX, m.m_nRangeY, &target));
    const float Cr = static_cast<float>(model.ChildPowerMean(2, m.m_nRangeX, m.m_nRangeY, &target));
    const auto [Q, V] = ParentSpreadOf(Pm, Pr);
    // V is 0 for a flat parent block, which has no fit to score. Then hasFitError stays false, and
    // the 0 left in fitError must not be read as a perfect fit.
    if (V != 0) {
        const float X = static_cast<float>(model.CrossMean(&m, &target));
        r.fitError = CandidateError(X, Cm, Cr, Pm, Pr, Q, V);
        r.hasFitError = true;
    }
    if (iterate) {
        r.hasIterate = true;
        // This compares the iterate with the target directly, without mapping anything, unlike the
        // collage error above.
        r.iterateError = ChildBlockError(model, k, *iterate, target);
    }
    return r;
}

std::vector<BlockError> BlockInspector::CollageErrors()
{
    // Each block goes through the one scratch image in turn, so these calls cannot run side by
    // side on the same inspector.
    std::vector<BlockError> errors;
    errors.reserve(static_cast<std::size_t>(m_pModel->GetMappingCount()));
    for (int k = 0; k < m_pModel->GetMappingCount(); ++k)
        errors.push_back(Collage(k).error);
    return errors;
}

namespace {

Histogram MakeHistogram(const std::vector<double>& values, int bins)
{
    Histogram h;
    // Even without values there is one bin, with count 0, so `counts` is never empty.
    if (values.empty() || bins < 1) {
        h.counts.assign(1, 0);
        return h;
    }
    const auto [lo, hi] = std::minmax_element(values.begin(), values.end());
    h.low = *lo;
    // Equal values would make the bin width 0 and the division below meaningless. They share one
    // bin instead, whose width stays at the default 1.
    if (*hi == *lo) {
        h.counts.assign(1, static_cast<int>(values.size()));
        return h;
    }
    h.width = (*hi - *lo) / bins;
    h.counts.assign(static_cast<std::size_t>(bins), 0);
    for (double v : values) {
        // The largest value falls just past the last bin and is pulled back into it. For values
        // from 0 to 8 in 4 bins the width is 2: 3 goes to bin 1, and 8 gives 4, which becomes 3.
        const int bin = std::min(bins - 1, static_cast<int>(std::floor((v - h.low) / h.width)));
        ++h.counts[static_cast<std::size_t>(std::max(bin, 0))];
    }
    return h;
}

}  // namespace

TransformStatistics ComputeTransformStatistics(const CIFSM& model, int bins)
{
    TransformStatistics s;
    s.parentColumns = model.m_nParentCols;
    s.parentRows = model.m_nParentRows;
    s.feeds.assign(static_cast<std::size_t>(s.parentColumns) * s.parentRows, 0);
    std::vector<double> contrast;
    std::vector<double> brightness;
    for (int k = 0; k < model.GetMappingCount(); ++k) {
        const CMapping& m = *model.m_mappings[k];
        const CGLMap& g = *model.m_glMaps[k];
        // The test guards the index into `feeds`. An entry outside the grid is left out here but
        // still counts in the orientations and both histograms.
        if (model.InParentGrid(m))
            ++s.feeds[static_cast<std::size_t>(m.m_nDomainY) * s.parentColumns + m.m_nDomainX];
        // Codes are counted as stored, and the map creates an entry at 0 on first use, so codes
        // that no block uses are absent.
        ++s.orientations[m.m_nOrientation];
        contrast.push_back(g.m_nContrast / 1000.0);
        brightness.push_back(g.m_nBrightness);
    }
    s.contrast = MakeHistogram(contrast, bins);
    s.brightness = MakeHistogram(brightness, bins);
    return s;
}
