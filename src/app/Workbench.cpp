// The workbench's images, their changes and the observers told of them.
#include "app/Workbench.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "coding/DecodeIteration.h"

namespace {

// The handle is cleared after deletion, so a second call finds null and does nothing.
void DropPalette(CDib& image)
{
    if (image.m_hPalette) {
        DeleteObject(image.m_hPalette);
        image.m_hPalette = nullptr;
    }
}

// The colour table at the same offset in `to`'s info block as in `from`'s.
RGBQUAD* SameColorTable(const CDib& from, const CDib& to)
{
    if (!from.m_pColorTable || !from.m_pInfo)
        return nullptr;
    // The offset is carried over, not the pointer, so the result lies in `to`'s own memory: a
    // table 40 bytes into `from`'s block is found 40 bytes into `to`'s. The caller must make sure
    // that `to` has an info block.
    const std::ptrdiff_t offset =
        reinterpret_cast<const BYTE*>(from.m_pColorTable) - reinterpret_cast<const BYTE*>(from.m_pInfo);
    return reinterpret_cast<RGBQUAD*>(reinterpret_cast<BYTE*>(to.m_pInfo) + offset);
}

}  // namespace

void CopyImage(const CDib& from, CDib& to)
{
    if (&from == &to)
        return;
    // Only byte counts are compared. A different width or height with equal counts still fits,
    // because the header is copied along with the pixels.
    const bool sameLayout = from.m_pInfo && from.m_pBits && to.m_pInfo && to.m_pBits &&
                            to.m_nInfoBytes == from.m_nInfoBytes && to.m_nImageBytes == from.m_nImageBytes &&
                            from.m_nInfoBytes >= sizeof(BITMAPINFOHEADER);
    if (sameLayout) {
        std::memcpy(to.m_pInfo, from.m_pInfo, from.m_nInfoBytes);
        std::memcpy(to.m_pBits, from.m_pBits, from.m_nImageBytes);
    } else {
        // Built in a local, so a failed allocation throws before `to` has been touched.
        CDib copy;
        if (from.m_pInfo) {
            // At least a whole header is allocated and copied, even when the recorded count is
            // smaller; the count itself is passed on unchanged.
            const std::size_t infoBytes = std::max<std::size_t>(from.m_nInfoBytes, sizeof(BITMAPINFOHEADER));
            copy.m_pInfo = static_cast<BITMAPINFOHEADER*>(std::malloc(infoBytes));
            if (!copy.m_pInfo)
                throw CMemoryException();
            copy.m_nInfoAlloc = 1;
            std::memcpy(copy.m_pInfo, from.m_pInfo, infoBytes);
            copy.m_nInfoBytes = from.m_nInfoBytes;
        }
        if (from.m_pBits) {
            // malloc(0) may return null, which the next check would take for lack of memory, hence
            // the minimum of one byte.
            copy.m_pBits = static_cast<BYTE*>(std::malloc(from.m_nImageBytes ? from.m_nImageBytes : 1));
            if (!copy.m_pBits)
                throw CMemoryException();
            copy.m_nBitsAlloc = 1;
            std::memcpy(copy.m_pBits, from.m_pBits, from.m_nImageBytes);
        }
        copy.m_nImageBytes = from.m_nImageBytes;
        to.Swap(copy);
    }
    to.m_nImageBytes = from.m_nImageBytes;
    to.m_nColors = from.m_nColors;
    to.m_pColorTable = to.m_pInfo ? SameColorTable(from, to) : nullptr;
    // The old palette belongs to the former colours. A new one is made only if the source has one,
    // and after the colour table pointer has been set.
    DropPalette(to);
    if (from.m_hPalette)
        to.PaletteFromTable();
}

// The subscription held so far ends before the other is taken over. Resetting the source's pointer
// keeps its destructor from erasing the entry that now belongs here.
CWorkbench::Subscription& CWorkbench::Subscription::operator=(Subscription&& other) noexcept
{
    if (this != &other) {
        if (auto observers = m_observers.lock())
            observers->erase(m_id);
        m_observers = std::move(other.m_observers);
        m_id = other.m_id;
        other.m_observers.reset();
    }
    return *this;
}

CWorkbench::Subscription::~Subscription()
{
    // The lock fails for an empty or moved-from subscription and once the workbench is gone; then
    // there is nothing to erase.
    if (auto observers = m_observers.lock())
        observers->erase(m_id);
}

CWorkbench::CWorkbench() : m_observers(std::make_shared<std::map<int, Observer>>())
{
    ResetAttractor();
}

CWorkbench::Subscription CWorkbench::Observe(Observer observer)
{
    Subscription subscription;
    // Ids are not reused, so an ended subscription cannot erase a later observer.
    subscription.m_id = m_nextId++;
    subscription.m_observers = m_observers;
    (*m_observers)[subscription.m_id] = std::move(observer);
    return subscription;
}

void CWorkbench::Announce(Change change)
{
    // An observer may end its own subscription (or another's) while it is told.
    std::vector<int> ids;
    // With the ids collected first, an observer added during the round is not told of this change,
    // and one removed meanwhile is skipped by the lookup below.
    for (const auto& [id, observer] : *m_observers)
        ids.push_back(id);
    for (int id : ids) {
        auto found = m_observers->find(id);
        if (found != m_observers->end() && found->second) {
            // The copy keeps the function alive while it runs, even if it erases its own map
            // entry.
            Observer observer = found->second;
            observer(change);
        }
    }
}

const CDib* CWorkbench::CodingTarget() const
{
    return m_bTargetLoaded && m_target.IsCodingImage() ? &m_target : nullptr;
}

void CWorkbench::SetTarget(CDib& image)
{
    m_target.Swap(image);
    m_bTargetLoaded = true;
    Announce(Change::target);
}

// After a false return nobody is told, so `change` should return false only when it left the image
// as it was.
bool CWorkbench::ChangeTarget(const std::function<bool(CDib&)>& change)
{
    if (!change(m_target))
        return false;
    Announce(Change::target);
    return true;
}

void CWorkbench::ForgetTarget()
{
    m_target.Release();
    m_bTargetLoaded = false;
    Announce(Change::target);
}

// Announces nothing itself, which lets the constructor share it. Both images are complete before
// either buffer is replaced.
void CWorkbench::ResetAttractor()
{
    // Two 256 x 256 8-bit descriptions; the second also has black pixels and the gray ramp.
    auto first = std::make_unique<CDib>(256, 256, 8);
    auto second = std::make_unique<CDib>(256, 256, 8);
    second->AllocateBits();
    second->MakeGrayRamp();
    m_iterates[0] = std::move(first);
    m_iterates[1] = std::move(second);
    m_nCurrent = 0;
    m_bAttractorLoaded = false;
    m_nIterations = 0;
}

void CWorkbench::ForgetAttractor()
{
    ResetAttractor();
    Announce(Change::attractor);
}

// The caller's `image` leaves with the former shown buffer; the other buffer stays as it was.
void CWorkbench::LoadStarter(CDib& image)
{
    m_iterates[static_cast<std::size_t>(m_nCurrent)]->Swap(image);
    m_bAttractorLoaded = true;
    m_nIterations = 0;
    Announce(Change::attractor);
}

CWorkbench::Applied CWorkbench::ApplyOnce(const CIFSM& model, std::string* reason)
{
    const int other = (m_nCurrent + 1) % 2;
    CDib& source = *m_iterates[static_cast<std::size_t>(m_nCurrent)];
    CDib& target = *m_iterates[static_cast<std::size_t>(other)];
    if (!m_bAttractorLoaded) {
        // No starter yet: iterate from a black image.
        if (!source.IsCodingImage()) {
            source.AllocateBits();
            source.MakeGrayRamp();
        }
    } else if (!source.IsCodingImage()) {
        if (reason)
            *reason = source.CodingImageProblem();
        return Applied::noStarter;
    }
    if (!target.IsCodingImage())
        MakeBlankImage(target, 0);
    if (!DecodeIteration(model, source, target, DecodeOptions{}, reason)) {
        Announce(Change::attractor);  // the buffers may have been given pixels
        return Applied::failed;
    }
    // The buffers trade roles only after a successful decoding, so a failure leaves the shown
    // index and the count unchanged.
    m_nCurrent = other;
    m_bAttractorLoaded = true;
    ++m_nIterations;
    Announce(Change::attractor);
    return Applied::done;
}

void CWorkbench::CommitIterates(const CDib& previous, const CDib& last, int done)
{
    // Lands where `done` single steps would: from buffer 0, 3 iterations end in buffer 1 and 10
    // end in buffer 0. `done` must not be negative, or the index could be too.
    m_nCurrent = (m_nCurrent + done) % 2;
    const std::pair<CDib*, const CDib*> copies[] = {{m_iterates[static_cast<std::size_t>(m_nCurrent)].get(), &last},
                                                    {m_iterates[static_cast<std::size_t>((m_nCurrent + 1) % 2)].get(),
                                                     &previous}};
    for (const auto& [buffer, image] : copies) {
        if (!buffer->IsCodingImage())
            MakeBlankImage(*buffer, 0);
        // Copying pixel by pixel leaves each buffer's storage and colour table in place; both
        // images must cover 256 x 256.
        for (int y = 0; y < 256; ++y)
            for (int x = 0; x < 256; ++x)
                buffer->PutPixel(x, y, static_cast<int>(image->PixelAt(x, y)));
    }
    m_bAttractorLoaded = true;
    m_nIterations += done;
    Announce(Change::attractor);
}

// The pixels and the shown buffer stay; the announcement lets observers pick up the new count.
void CWorkbench::ResetIterations()
{
    m_nIterations = 0;
    Announce(Change::attractor);
}
