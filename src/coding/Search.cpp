// The plain transform search, candidate by candidate in the fixed order: parent
// column, parent row, orientation code. Every quantity of the fit is single precision
// and formed from the others in double precision.
#include "coding/Search.h"

#include "coding/Statistics.h"
#include "coding/dsp/Arithmetic.h"
#include "image/Dib.h"
#include "platform/Crt.h"

namespace {

// The best fit so far for one child block, kept apart from the mapping because the search
// overwrites the mapping with each candidate.
struct Candidate {
    float s = 0;
    float o = 0;
    int code = 0;
    int x = 0;
    int y = 0;
};

}  // namespace

SearchResult PlainFindTransform(CIFSM& model, const CDib& target, const SearchOptions& options,
                                const SearchProgress& progress)
{
    SearchResult result;
    result.ok = true;

    const BlockStatistics stats = ComputeBlockStatistics(model, target);
    const int n = model.GetMappingCount();
    float total = 0;
    for (int k = 0; k < n; ++k) {
        CMapping& M = *model.m_mappings[k];
        CGLMap& G = *model.m_glMaps[k];
        const float Cm = stats.ChildMean(M.m_nRangeX, M.m_nRangeY);
        const float Cr = stats.ChildRms(M.m_nRangeX, M.m_nRangeY);
        float best = 9999999.0f;
        bool accepted = false;
        Candidate bestCandidate;

        for (int x = 0; x < model.m_nParentCols; ++x) {
            bool onlyOne = false;
            for (int y = 0; y < model.m_nParentRows; ++y) {
                M.m_nDomainX = static_cast<std::int16_t>(x);
                M.m_nDomainY = static_cast<std::int16_t>(y);
                int px = x;
                int py = y;
                // Without the parent search, ResetDomain replaces the loop's position in M. px and
                // py are read back so that the moments belong to the parent block CrossMean will
                // read, and onlyOne then ends both loops.
                if (!options.findBestParent) {
                    model.ResetDomain(&M);
                    px = M.m_nDomainX;
                    py = M.m_nDomainY;
                    onlyOne = true;
                }
                const float Pm = stats.ParentMean(px, py);
                const float Pr = stats.ParentRms(px, py);
                const auto [Q, V] = ParentSpreadOf(Pm, Pr);
                for (int r = 0; r < 8; ++r) {
                    M.m_nOrientation = static_cast<std::int8_t>(r);
                    // CrossMean takes the parent block and the code from M, so both must be stored
                    // there first. X is the only input of the fit that changes with the code.
                    const float X = static_cast<float>(model.CrossMean(&M, &target));
                    float s = 0;
                    float o = 0;
                    const float E = CandidateError(X, Cm, Cr, Pm, Pr, Q, V, &s, &o);
                    // The strict comparison keeps the earliest candidate on a tie. A flat parent
                    // block has V = 0 and its fit was divided by zero, so it must not be accepted.
                    if (E < best && V != 0) {
                        // Each improvement counts, not just the final best: errors 50, 30, 40, 10
                        // add 90 and leave best at 10.
                        total = static_cast<float>(static_cast<double>(total) + E);
                        best = E;
                        bestCandidate = {s, o, r, px, py};
                        accepted = true;
                    }
                    if (!options.findBestOrientation)
                        break;
                }
                if (onlyOne)
                    break;
            }
            if (onlyOne)
                break;
        }

        // k starts at 0, so 100 is not reached: n = 4 reports 0, 25, 50, 75.
        if (progress)
            progress(k, n, TruncToInt32(static_cast<double>(k) / n * 100));

        if (accepted) {
            G.SetFit(bestCandidate.s, bestCandidate.o);
            // M still holds the last candidate tried, so the winner must be written back.
            M.m_nDomainY = static_cast<std::int16_t>(bestCandidate.y);
            M.m_nOrientation = static_cast<std::int8_t>(bestCandidate.code);
            M.m_nDomainX = static_cast<std::int16_t>(bestCandidate.x);
        } else {
            // No parent block with any variance: the block keeps its own mean.
            model.ResetDomain(&M);
            M.m_nOrientation = 0;
            G.SetFit(0, Cm);
        }
    }
    result.totalError = total;
    return result;
}

std::string FormatTotalError(float totalError)
{
    return "Total Error = " + std::to_string(TruncToInt32(totalError));
}
