// What the desktop works on: the block-code model, the runs of the searches, the target
// image and the attractor's double buffer (the shown iterate, into which a starter image
// is loaded, and the one before it). The image windows show copies of the images, taken
// each time the workbench announces a change; commands and jobs read them here and
// commit their results here. No widgets: it is a plain object that a test can drive
// without a display. The document reaches the model through its m_pIFSM.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/SearchRun.h"
#include "image/Dib.h"
#include "model/IFSM.h"

// Makes `to` an exact copy of `from`: description, colour table, pixels and palette.
// A buffer that already has pixel storage of the same layout keeps it (and its handle).
void CopyImage(const CDib& from, CDib& to);

class CWorkbench {
public:
    // What an announcement is about.
    enum class Change { target, attractor };
    using Observer = std::function<void(Change)>;

    // Keeps an observer subscribed while it lives; harmless when it outlives the workbench.
    class Subscription {
    public:
        Subscription() = default;
        Subscription(Subscription&&) noexcept = default;
        Subscription& operator=(Subscription&& other) noexcept;
        ~Subscription();

    private:
        friend class CWorkbench;
        std::weak_ptr<std::map<int, Observer>> m_observers;
        int m_id = 0;
    };

    CWorkbench();
    CWorkbench(const CWorkbench&) = delete;
    CWorkbench& operator=(const CWorkbench&) = delete;

    // `observer` is told of every change from now on, until the subscription ends.
    [[nodiscard]] Subscription Observe(Observer observer);

    // The transform with its grid.
    CIFSM& Model() { return m_model; }
    const CIFSM& Model() const { return m_model; }
    // Every search that finished since the program started, oldest first.
    const std::vector<SearchRun>& Runs() const { return m_runs; }
    void AddRun(SearchRun run) { m_runs.push_back(std::move(run)); }

    // The target image; TargetLoaded() once an image has been loaded or imported.
    const CDib& Target() const { return m_target; }
    bool TargetLoaded() const { return m_bTargetLoaded; }
    // The target when it is one the coder works on, else null.
    const CDib* CodingTarget() const;
    // Takes `image` (swapped in) as the target.
    void SetTarget(CDib& image);
    // Runs `change` on the target in place; announces when it returns true.
    bool ChangeTarget(const std::function<bool(CDib&)>& change);
    // The Target Image window closed: no target until the next load.
    void ForgetTarget();

    // The attractor's buffers: Iterate(Current()) is the shown one.
    const CDib& Iterate(int index) const { return *m_iterates[static_cast<std::size_t>(index)]; }
    int Current() const { return m_nCurrent; }
    const CDib& Shown() const { return Iterate(m_nCurrent); }
    bool AttractorLoaded() const { return m_bAttractorLoaded; }
    // Iterations since the last starter load or search.
    int Iterations() const { return m_nIterations; }
    // Takes `image` (swapped in) as the starter: the shown buffer; the count starts again.
    void LoadStarter(CDib& image);
    enum class Applied { done, noStarter, failed };
    // One decoding iteration of `model` from the shown buffer into the other, which then
    // is shown. Before any starter it starts from black. noStarter (with the shown
    // buffer's problem in `reason`) when a loaded starter is no coding image, failed
    // (with the reason) when the decoding refused.
    Applied ApplyOnce(const CIFSM& model, std::string* reason);
    // What `done` iterations leave: `last` shown, `previous` in the other buffer.
    void CommitIterates(const CDib& previous, const CDib& last, int done);
    // A search replaced the transform: the iterations count from 0 again.
    void ResetIterations();
    // The IFS Attractor window closed: the buffers as they were at the start.
    void ForgetAttractor();

private:
    void Announce(Change change);
    void ResetAttractor();

    CIFSM m_model;
    std::vector<SearchRun> m_runs;
    CDib m_target;
    bool m_bTargetLoaded = false;
    std::array<std::unique_ptr<CDib>, 2> m_iterates;
    int m_nCurrent = 0;
    bool m_bAttractorLoaded = false;
    int m_nIterations = 0;
    std::shared_ptr<std::map<int, Observer>> m_observers;
    int m_nextId = 1;
};
