// The refined search's rounds: a transform judged by decoding it from black, the
// decoded image kept with its cells so that the exact effect of changing one block
// can be tried and taken back, and the adjoint that tells a block where to aim.
#pragma once

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "coding/refined/Layout.h"

class CDib;
class CIFSM;

namespace refined {

// How a transform decodes from black: the image after `iterations` iterations, and the
// squared errors against the target after that many and after three times as many.
struct Judged {
    Image image;
    std::int64_t error = 0;
    std::int64_t later = 0;
    // What a round has to lower: a change that only helps the early iterate while
    // the later ones drift away is not taken.
    std::int64_t Score() const { return std::max(error, later); }
};

// Judges the fits, written into `decoding` (a model of the layout's geometry whose
// entries are those of the search's model) and decoded by the shared decoder.
// Each decoding iteration runs on up to `team` threads, as many as pay.
Judged Judge(const std::vector<Fit>& fits, int iterations, CIFSM& decoding, const CDib& target, int team = 1);

// An image with its cells (their means, and the integer sums of their pixels that the
// means are formed from) and an undo log, so that a change can be tried and taken back
// exactly; stamps and lists are working storage of Try.
struct Work {
    Image image;
    std::vector<float> cells;
    std::vector<std::uint32_t> sums;
    struct Written {
        int pixel;
        int cell;
        std::uint8_t before;
    };
    std::vector<Written> pixelLog;
    std::vector<std::pair<int, float>> cellLog;
    std::vector<unsigned> cellStamp;
    unsigned epoch = 0;
    std::vector<int> changedCells, movedCells;

    void Restore()
    {
        for (auto it = pixelLog.rbegin(); it != pixelLog.rend(); ++it) {
            sums[it->cell] -= image[it->pixel] - it->before;
            image[it->pixel] = it->before;
        }
        for (auto it = cellLog.rbegin(); it != cellLog.rend(); ++it)
            cells[it->first] = it->second;
        Forget();
    }
    void Forget()
    {
        pixelLog.clear();
        cellLog.clear();
    }
};

class Attractor {
public:
    explicit Attractor(const Layout& layout) : L(layout) {}

    void Reset(const std::vector<Fit>& fits, const Image& image)
    {
        m_fits = fits;
        m_users.assign(static_cast<std::size_t>(L.g.parents) * L.g.parents, {});
        for (int k = 0; k < static_cast<int>(fits.size()); ++k)
            m_users[L.g.ParentIndex(fits[k].px, fits[k].py)].push_back(k);
        m_image = image;
        Prepare(m_master);
    }

    const std::vector<Fit>& Fits() const { return m_fits; }
    Work& Master() { return m_master; }

    // A copy of the state of the last Reset, for one thread's trials.
    void Prepare(Work& w) const
    {
        w.image = m_image;
        w.cells = ShrunkCells(L.g, m_image);
        w.sums = CellSums(L, m_image);
        w.cellStamp.assign(w.cells.size(), 0);
        w.epoch = 0;
        w.Forget();
    }

    // Gives block k the fit f in w and follows the change through `steps` decoding
    // iterations: the first rewrites block k, each later one rewrites the pixels that
    // read a cell whose mean the one before changed (every cell lands on exactly one
    // pixel of each block fitted from its parent block), until `budget` pixels have
    // been rewritten. Returns the change of the squared error against the target; the
    // change stays in w until w.Restore() or w.Forget().
    std::int64_t Try(int k, const Fit& f, Work& w, int steps, int budget) const;

    // Makes f block k's fit for good, once its change stands in the master state.
    void Commit(int k, const Fit& f)
    {
        const Geometry& g = L.g;
        std::vector<int>& from = m_users[g.ParentIndex(m_fits[k].px, m_fits[k].py)];
        from.erase(std::find(from.begin(), from.end(), k));
        std::vector<int>& to = m_users[g.ParentIndex(f.px, f.py)];
        to.insert(std::lower_bound(to.begin(), to.end(), k), k);
        m_fits[k] = f;
        m_master.Forget();
    }

private:
    const Layout& L;
    std::vector<Fit> m_fits;
    std::vector<std::vector<int>> m_users;  // parent block -> blocks fitted from it, ascending
    Image m_image;
    Work m_master;
};

// The adjoint of the decoded image's error at image a: lambda = (a - target) +
// W^T lambda, with W the derivative of one decoding iteration at a (a clamped level
// has none), by `iterations` steps of that recursion. a - alpha lambda is where a
// block should aim to lower the error of the whole decoded image to first order,
// counting what its pixels do to the blocks fitted from the parent block holding it.
// Parent blocks are worked on by up to `team` threads; the result is the same for any.
// `work` is its working storage, kept from call to call.
struct AdjointWork {
    struct Item {
        int p;
        int begin;
        int end;
    };
    std::vector<int> first, user, rank, pixel;
    std::vector<double> weight, next, grad;
    std::vector<Item> items;
};
void Adjoint(const Layout& L, const std::vector<Fit>& fits, const Image& a, int iterations, std::vector<double>& lambda,
             AdjointWork& work, int team = 1);

}  // namespace refined
