#include "app/BitmapView.h"

#include <QApplication>
#include <QEventLoop>
#include <QFileInfo>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>
#include <QFutureWatcher>
#include <new>
#include <stdexcept>

#include "app/ImageFile.h"
#include "app/ImageView.h"
#include "app/KorvaneDoc.h"
#include "app/KorvaneView.h"
#include "app/framework/AfxDlg.h"
#include "coding/DecodeIteration.h"
#include "coding/RefinedSearch.h"
#include "coding/Search.h"
#include "image/BmpWrite.h"
#include "platform/Exception.h"
#include "platform/MessageBox.h"

CBitmapView::CBitmapView()
{
    m_images[0] = std::make_unique<CDib>(256, 256, 8);
    m_images[1] = std::make_unique<CDib>(256, 256, 8);
    m_bLoaded = 0;
    m_nCurrent = 0;
}

CBitmapView::~CBitmapView()
{
    m_images[1]->Release();
    m_images[0]->Release();
}

void CBitmapView::OnInitialUpdate()
{
    CView::OnInitialUpdate();
    m_pDoc = static_cast<CKorvaneDoc*>(GetDocument());
    CDib& second = *m_images[1];
    void* bits = nullptr;
    second.m_hBitmap = CreateDIBSection(nullptr, second.m_pInfo, DIB_RGB_COLORS, &bits, nullptr, 0);
    second.m_pBits = static_cast<BYTE*>(bits);
    second.MakeGrayRamp();
}

void CBitmapView::OnDraw(CDC* dc)
{
    if (m_bLoaded) {
        CDib& image = *m_images[m_nCurrent];
        image.RealizeInto(*dc, FALSE);
        const CSize size = image.Size();
        image.Paint(*dc, 0, 0, size.cx, size.cy);
    } else {
        const char text[] = "Click to load starter image.";
        dc->TextOut(10, 10, text, sizeof text - 1);
    }
}

void CBitmapView::OnLButtonDown(UINT, CPoint)
{
    if (m_pDoc && m_pDoc->m_bBusy)
        return;
    if (!ChooseAndLoadImage(*m_images[m_nCurrent]))
        return;
    m_bLoaded = 1;
    m_nIterations = 0;
    InvalidateRect(nullptr, TRUE);
    Default();
    if (m_pMainView)
        m_pMainView->InvalidateRect(nullptr, TRUE);
}

bool CBitmapView::ApplyTransform()
{
    m_pDoc = static_cast<CKorvaneDoc*>(GetDocument());
    const int c = m_nCurrent;
    const int other = (c + 1) % 2;
    CDib& source = *m_images[c];
    CDib& target = *m_images[other];
    if (!m_bLoaded) {
        // No starter yet: iterate from a black image.
        if (!source.IsCodingImage()) {
            source.AllocateBits();
            source.MakeGrayRamp();
        }
    } else if (!source.IsCodingImage()) {
        AfxMessageBox("Apply Transform needs a starter image of 256 x 256 pixels at 8 bits per pixel: " +
                          source.CodingImageProblem() + ".",
                      MB_OK | MB_ICONEXCLAMATION);
        return false;
    }
    if (!target.IsCodingImage())
        MakeBlankImage(target, 0);
    std::string reason;
    if (!DecodeIteration(*m_pDoc->m_pIFSM, source, target, DecodeOptions{}, &reason)) {
        AfxMessageBox("Apply Transform failed: " + reason + ".", MB_OK | MB_ICONEXCLAMATION);
        return false;
    }
    m_nCurrent = other;
    m_bLoaded = 1;
    ++m_nIterations;
    InvalidateRect(nullptr, TRUE);
    return true;
}

namespace {

// Thrown from the progress report to end a search the user stopped.
struct SearchStopped {};

}  // namespace

std::optional<float> CBitmapView::FindTransform(bool refined)
{
    const std::string command = refined ? "Find Refined Transform" : "Find Transform";
    m_pDoc = static_cast<CKorvaneDoc*>(GetDocument());
    CKorvaneView* mainView = m_pMainView;
    if (mainView)
        mainView->InvalidateRect(nullptr, TRUE);
    CImageView* targetView = mainView && mainView->m_pImageFrame ? mainView->m_pImageFrame->m_pView : nullptr;
    if (!targetView) {
        AfxMessageBox(command + " needs the Target Image window.", MB_OK | MB_ICONEXCLAMATION);
        return std::nullopt;
    }
    const CDib& image = targetView->m_dib;
    if (!image.IsCodingImage()) {
        AfxMessageBox(command + " needs a target image of 256 x 256 pixels at 8 bits per pixel: " +
                          image.CodingImageProblem() + ".",
                      MB_OK | MB_ICONEXCLAMATION);
        return std::nullopt;
    }

    // The search runs on a worker thread while this thread keeps the windows alive;
    // every command that could touch the model or the images is disabled meanwhile.
    CKorvaneDoc* doc = m_pDoc;
    const SearchOptions options{doc->m_bFindBestParent != 0, doc->m_bFindBestOrientation != 0};
    QPointer<CKorvaneView> progressView = mainView;
    SearchProgress progress = [progressView, doc, last = -1](int, int, int percent) mutable {
        if (doc->StopRequested())
            throw SearchStopped{};
        if (percent == last)
            return;
        last = percent;
        QMetaObject::invokeMethod(
            progressView.data() ? static_cast<QObject*>(progressView.data()) : qApp,
            [progressView, doc, percent] {
                doc->m_nProgress = percent;
                if (progressView) {
                    const RECT bar{10, 10, 110, 40};
                    progressView->InvalidateRect(&bar, FALSE);
                }
            },
            Qt::QueuedConnection);
    };
    CIFSM* model = doc->m_pIFSM;
    QFutureWatcher<SearchResult> watcher;
    QEventLoop loop;
    QObject::connect(&watcher, &QFutureWatcher<SearchResult>::finished, &loop, &QEventLoop::quit);
    watcher.setFuture(QtConcurrent::run([model, &image, options, progress, refined] {
        try {
            if (refined)
                return FindRefinedTransform(*model, image, RefinedOptions{}, progress);
            return ::FindTransform(*model, image, options, progress);
        } catch (const SearchStopped&) {
            SearchResult stopped;
            stopped.reason = "stopped";
            return stopped;
        } catch (const std::bad_alloc&) {
        } catch (const std::length_error&) {
        } catch (const CMemoryException&) {
        }
        // A search stopped on the way may already have written some of the entries.
        SearchResult failed;
        failed.reason = "not enough memory";
        return failed;
    }));
    if (!watcher.isFinished())
        loop.exec();
    QCoreApplication::sendPostedEvents();  // the last progress values
    const SearchResult result = watcher.result();
    m_nIterations = 0;
    if (!result.ok && doc->StopRequested())
        return std::nullopt;  // the caller puts the previous transform back
    if (!result.ok) {
        AfxMessageBox(command + " failed: " + result.reason + ".", MB_OK | MB_ICONEXCLAMATION);
        return std::nullopt;
    }
    return result.totalError;
}

BOOL CBitmapFrameWnd::OnCreateClient(CCreateContext* context)
{
    auto* view = static_cast<CBitmapView*>(CreateView(context, AFX_IDW_PANE_FIRST));
    if (!view)
        return FALSE;
    m_pView = view;
    SetActiveView(view, TRUE);
    ActivateFrame(-1);
    view->OnInitialUpdate();
    context->m_pNewViewClass = nullptr;
    return CFrameWnd::OnCreateClient(context);
}

void CBitmapFrameWnd::OnClose()
{
    if (m_pView && m_pView->m_pDoc && m_pView->m_pDoc->m_bBusy)
        return;
    DestroyWindow();
}
