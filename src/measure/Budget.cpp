// The best file within a byte budget.
#include "measure/Budget.h"

#include <algorithm>
#include <utility>

namespace measure {

BudgetSearch::BudgetSearch(int lowest, int highest, CodeAt code)
    : m_lowest(lowest), m_highest(std::max(lowest, highest)), m_code(std::move(code))
{
}

bool BudgetSearch::At(int quality, Point& point, std::string* reason)
{
    quality = std::clamp(quality, m_lowest, m_highest);
    if (auto known = m_points.find(quality); known != m_points.end()) {
        point = known->second;
        return true;
    }
    Point coded;
    if (!m_code(quality, coded, reason))
        return false;
    coded.quality = quality;
    point = coded;
    m_points.emplace(quality, coded);
    return true;
}

bool BudgetSearch::BestWithin(std::size_t budget, std::optional<Point>& best, std::string* reason)
{
    best.reset();
    auto consider = [&](const Point& p) {
        if (p.bytes <= budget && (!best || p.psnr > best->psnr || (p.psnr == best->psnr && p.bytes < best->bytes)))
            best = p;
    };
    Point point;
    if (m_highest - m_lowest < kScanAll) {
        for (int q = m_lowest; q <= m_highest; ++q) {
            if (!At(q, point, reason))
                return false;
            consider(point);
        }
        return true;
    }
    // Sizes grow with the quality as a rule: halve towards the largest quality that
    // fits, and take the best of every point coded on the way and a few about it.
    int fits = m_lowest - 1;
    int over = m_highest + 1;
    while (over - fits > 1) {
        const int mid = fits + (over - fits) / 2;
        if (!At(mid, point, reason))
            return false;
        (point.bytes <= budget ? fits : over) = mid;
    }
    for (int q = std::max(m_lowest, fits - kAbove); q <= std::min(m_highest, fits + kAbove); ++q) {
        if (!At(q, point, reason))
            return false;
    }
    for (const auto& [quality, known] : m_points)
        consider(known);
    return true;
}

}  // namespace measure
