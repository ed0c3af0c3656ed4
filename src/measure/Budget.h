// The best file within a byte budget, over any coder whose files grow with a whole-number
// quality as a rule: each quality coded once, for any number of budgets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "measure/Measure.h"

namespace measure {

// One coded version of a picture.
struct Point {
    int quality = 0;
    std::size_t bytes = 0;  // the file's size
    double psnr = 0;        // of its decoded picture against the original
};

// Codes the picture at one quality: the file's size and PSNR in `point` (its quality is
// set by the search); false with a reason in words when coding fails.
using CodeAt = std::function<bool(int quality, Point& point, std::string* reason)>;

class BudgetSearch {
public:
    // The qualities lowest..highest (highest >= lowest).
    BudgetSearch(int lowest, int highest, CodeAt code);

    // The point of the best PSNR among the qualities whose file has at most `budget`
    // bytes, the smaller file on a tie, then the lower quality; none when no quality
    // fits. A range shorter than kScanAll is coded at every quality; a longer one is
    // halved towards the largest quality that fits, and the best taken of every point
    // coded so far and kAbove qualities either side of it. False with a reason when
    // coding fails.
    bool BestWithin(std::size_t budget, std::optional<Point>& best, std::string* reason);

    // The point at one quality (clamped into the range; coded on first use).
    bool At(int quality, Point& point, std::string* reason);

    static constexpr int kScanAll = 128;
    static constexpr int kAbove = 8;

private:
    int m_lowest;
    int m_highest;
    CodeAt m_code;
    std::map<int, Point> m_points;  // by quality, each coded once
};

// A search over an encode/decode pair against `original` (which outlives the search):
// encode(quality, file, reason) and decode(file, picture, reason) return false with a
// reason when they fail; a decoded picture that cannot be compared with the original is
// a failure "`what` decoded a different size". Image is any picture Plane takes.
template <typename Image, typename Encode, typename Decode>
BudgetSearch SearchPair(int lowest, int highest, const Image& original, Encode encode, Decode decode, std::string what)
{
    return BudgetSearch(lowest, highest,
                        [&original, encode, decode, what](int quality, Point& point, std::string* reason) {
                            std::vector<std::uint8_t> file;
                            Image decoded;
                            if (!encode(quality, file, reason) || !decode(file, decoded, reason))
                                return false;
                            const std::optional<double> db = Psnr(decoded, original);
                            if (!db) {
                                if (reason)
                                    *reason = what + " decoded a different size";
                                return false;
                            }
                            point.bytes = file.size();
                            point.psnr = *db;
                            return true;
                        });
}

}  // namespace measure
