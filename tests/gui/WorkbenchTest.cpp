// The workbench without any window: exact copies of its images, its announcements, and
// the attractor's double buffer under Apply Transform and a committed Apply N.
#include <QTest>
#include <cstring>
#include <memory>
#include <vector>

#include "Suites.h"
#include "app/Workbench.h"
#include "model/IFSM.h"

namespace {

// A coding image whose pixels depend on `seed`.
void Pattern(CDib& image, int seed)
{
    MakeBlankImage(image, 0);
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x)
            image.PutPixel(x, y, (x * 3 + y * 7 + seed) & 0xFF);
}

bool SameImage(const CDib& a, const CDib& b)
{
    if ((a.m_pInfo == nullptr) != (b.m_pInfo == nullptr) || (a.m_pBits == nullptr) != (b.m_pBits == nullptr) ||
        (a.m_hPalette == nullptr) != (b.m_hPalette == nullptr))
        return false;
    if (a.m_nInfoBytes != b.m_nInfoBytes || a.m_nImageBytes != b.m_nImageBytes || a.m_nColors != b.m_nColors)
        return false;
    if (a.m_pInfo && std::memcmp(a.m_pInfo, b.m_pInfo, a.m_nInfoBytes) != 0)
        return false;
    if (a.m_pBits && std::memcmp(a.m_pBits, b.m_pBits, a.m_nImageBytes) != 0)
        return false;
    return a.IsCodingImage() == b.IsCodingImage() && a.CodingImageProblem() == b.CodingImageProblem();
}

}  // namespace

class WorkbenchTest : public QObject {
    Q_OBJECT

private slots:
    void copiesAreExact()
    {
        std::vector<std::unique_ptr<CDib>> sources;
        sources.push_back(std::make_unique<CDib>());                // empty
        sources.push_back(std::make_unique<CDib>(256, 256, 8));     // described, no pixels
        sources.push_back(std::make_unique<CDib>());                // a coding image
        Pattern(*sources.back(), 5);
        sources.push_back(std::make_unique<CDib>(40, 30, 24));      // no colour table
        sources.back()->AllocateBits();
        std::memset(sources.back()->m_pBits, 0x5A, sources.back()->m_nImageBytes);
        for (const auto& source : sources) {
            CDib fresh;
            CopyImage(*source, fresh);
            QVERIFY(SameImage(*source, fresh));
            // A buffer of the same layout keeps its storage and its handle.
            CDib section(256, 256, 8);
            void* bits = nullptr;
            section.m_hBitmap = CreateDIBSection(nullptr, section.m_pInfo, DIB_RGB_COLORS, &bits, nullptr, 0);
            section.m_pBits = static_cast<BYTE*>(bits);
            const HBITMAP handle = section.m_hBitmap;
            CopyImage(*source, section);
            QVERIFY(SameImage(*source, section));
            QCOMPARE(section.m_hBitmap != nullptr, source->IsCodingImage() && handle != nullptr);
            // The copy is its own: changing it leaves the source as it was.
            if (fresh.IsCodingImage()) {
                fresh.PutPixel(0, 0, static_cast<int>(source->PixelAt(0, 0)) + 1);
                QVERIFY(!SameImage(*source, fresh));
            }
        }
    }

    void announcements()
    {
        std::vector<CWorkbench::Change> told;
        CWorkbench::Subscription kept;
        {
            CWorkbench bench;
            kept = bench.Observe([&](CWorkbench::Change change) { told.push_back(change); });
            // An observer that ends its own subscription while it is told.
            auto self = std::make_shared<CWorkbench::Subscription>();
            int selfTold = 0;
            *self = bench.Observe([&selfTold, self](CWorkbench::Change) {
                ++selfTold;
                *self = CWorkbench::Subscription{};
            });
            CDib image;
            Pattern(image, 1);
            bench.SetTarget(image);
            QVERIFY(bench.TargetLoaded() && bench.CodingTarget());
            QVERIFY(!bench.ChangeTarget([](CDib&) { return false; }));
            QVERIFY(bench.ChangeTarget([](CDib& target) {
                target.PutPixel(0, 0, 9);
                return true;
            }));
            QCOMPARE(int(bench.Target().PixelAt(0, 0)), 9);
            bench.ForgetTarget();
            QVERIFY(!bench.TargetLoaded() && !bench.CodingTarget());
            bench.ResetIterations();
            QCOMPARE(selfTold, 1);
            {
                const CWorkbench::Subscription ended = bench.Observe([&](CWorkbench::Change) { QFAIL("told"); });
            }
            bench.ForgetAttractor();
        }
        using C = CWorkbench::Change;
        QVERIFY((told == std::vector<C>{C::target, C::target, C::target, C::attractor, C::attractor}));
        // `kept` outlives the workbench and ends without it.
    }

    void doubleBuffer()
    {
        CIFSM model;
        CWorkbench applied;
        std::string reason;
        // Before any starter: from black, and the count goes on from there.
        QCOMPARE(applied.ApplyOnce(model, &reason), CWorkbench::Applied::done);
        QCOMPARE(applied.Current(), 1);
        QVERIFY(applied.AttractorLoaded());
        CDib starter;
        Pattern(starter, 3);
        applied.LoadStarter(starter);
        QCOMPARE(applied.Iterations(), 0);
        QCOMPARE(applied.Current(), 1);
        for (int i = 0; i < 3; ++i)
            QCOMPARE(applied.ApplyOnce(model, &reason), CWorkbench::Applied::done);
        QCOMPARE(applied.Iterations(), 3);

        // Apply N's commit leaves what as many Apply Transforms leave.
        CWorkbench committed;
        CDib again;
        Pattern(again, 3);
        QCOMPARE(committed.ApplyOnce(model, &reason), CWorkbench::Applied::done);
        committed.LoadStarter(again);
        committed.CommitIterates(applied.Iterate(1 - applied.Current()), applied.Shown(), 3);
        QCOMPARE(committed.Current(), applied.Current());
        QCOMPARE(committed.Iterations(), 3);
        for (int i = 0; i < 2; ++i)
            QVERIFY(SameImage(committed.Iterate(i), applied.Iterate(i)));

        // A starter the coder cannot use is refused and changes nothing.
        CDib odd(16, 16, 8);
        odd.AllocateBits();
        applied.LoadStarter(odd);
        const int current = applied.Current();
        QCOMPARE(applied.ApplyOnce(model, &reason), CWorkbench::Applied::noStarter);
        QVERIFY(reason.find("16 x 16") != std::string::npos);
        QCOMPARE(applied.Current(), current);
        applied.ForgetAttractor();
        QVERIFY(!applied.AttractorLoaded());
        QCOMPARE(applied.Current(), 0);
        QVERIFY(!applied.Iterate(0).m_pBits && applied.Iterate(1).IsCodingImage());
    }
};

REGISTER_SUITE(WorkbenchTest)
#include "WorkbenchTest.moc"
