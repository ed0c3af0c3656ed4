// Makes the README's screenshots from the real windows: the three windows after a
// search on a sample and three iterations, the image windows with their grids and a
// pinned block beside the Block Inspector, the Transform Statistics panel, the main
// window while a finer search runs, the Transformation Properties dialog, the error
// map, the convergence plot and the Compress Picture window.
// Run through tools/make-screenshots.sh, which uses Qt's offscreen platform.
#include <QApplication>
#include <QDir>
#include <QPainter>
#include <QTimer>
#include <cstdio>

#include "app/AnalysisWindows.h"
#include "app/BitmapView.h"
#include "app/ErrorMapWnd.h"
#include "app/CompressWnd.h"
#include "app/ImageView.h"
#include "app/KorvaneApp.h"
#include "app/KorvaneDoc.h"
#include "app/KorvaneView.h"
#include "app/MainFrm.h"
#include "app/Resource.h"
#include "app/TransformDlg.h"
#include "app/InspectorPanel.h"
#include "app/StatisticsPanel.h"
#include "app/framework/AfxDlg.h"

namespace {

// Commands that start a job return at once: the pictures wait for its end.
void WaitForJob(CKorvaneDoc* doc)
{
    while (doc->JobRunning())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
}

// A window with a simple title bar, at its place on the screen: above the client area
// for the image windows (placed by their client area), below the window's top for the
// main window (placed by its frame).
void DrawWindow(QPainter& p, QWidget* w, bool placedByFrame = false)
{
    const QImage content = w->grab().toImage();
    const int bar = 22;
    const QPoint at = w->geometry().topLeft() + QPoint(0, placedByFrame ? bar : 0);
    p.fillRect(QRect(at.x() - 1, at.y() - bar - 1, content.width() + 2, content.height() + bar + 2), QColor(90, 90, 90));
    p.fillRect(QRect(at.x(), at.y() - bar, content.width(), bar), QColor(60, 80, 130));
    p.setPen(Qt::white);
    // The title as a window manager shows it: the "[*]" mark as "*" while modified.
    QString title = w->windowTitle();
    title.replace("[*]", w->isWindowModified() ? "*" : "");
    p.drawText(QRect(at.x() + 8, at.y() - bar, content.width() - 8, bar), Qt::AlignVCenter, title);
    p.drawImage(at, content);
}

// A top-level window alone with its title bar, on a plain background.
QImage Framed(QWidget* w)
{
    QImage shot(w->width() + 2, w->height() + 24, QImage::Format_RGB32);
    shot.fill(QColor(200, 205, 210));
    QPainter p(&shot);
    p.translate(-w->geometry().topLeft() + QPoint(1, 23));
    DrawWindow(p, w);
    p.end();
    return shot;
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication qtApp(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: korvane-screenshots OUTPUT-FOLDER\n");
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(out);
    SetMessageSink([](const std::string& text, UINT) {
        std::fprintf(stderr, "message: %s\n", text.c_str());
        return IDOK;
    });

    CKorvaneApp app;
    if (!app.InitInstance({}))
        return 1;
    auto* frame = static_cast<CMainFrame*>(app.m_pMainWnd);
    auto* mainView = static_cast<CKorvaneView*>(frame->GetActiveView());
    auto* doc = mainView->GetDocument();

    const std::string sample = SamplesFolder() + "/camera.bmp";
    CFileDialog::SetChooser([&](const CFileDialog&) { return std::optional<std::string>(sample); });
    mainView->m_pImageFrame->m_pView->OnLButtonDown(0, {});
    doc->m_bFindBestParent = 1;
    doc->m_bFindBestOrientation = 1;
    frame->RunCommand(ID_FRACTAL_FIND_TRANSFORM);
    WaitForJob(doc);
    for (int i = 0; i < 3; ++i)
        frame->RunCommand(ID_FRACTAL_APPLY_TRANSFORM);
    QCoreApplication::processEvents();

    QImage desk(760, 540, QImage::Format_RGB32);
    desk.fill(QColor(200, 205, 210));
    {
        QPainter p(&desk);
        DrawWindow(p, mainView->m_pImageFrame->Widget());
        DrawWindow(p, mainView->m_pAttractorFrame->Widget());
        DrawWindow(p, frame->Widget(), true);
    }
    desk.copy(QRect(70, 0, 600, 540)).save(out + "/windows.png");

    // The child grid over the target, both grids over the attractor zoomed to 2x, and
    // a block pinned by Ctrl+click beside the Block Inspector.
    CInspection& inspection = mainView->Inspection();
    CImageView* target = mainView->m_pImageFrame->m_pView;
    CBitmapView* attractor = mainView->m_pAttractorFrame->m_pView;
    target->m_look.childGrid = true;
    attractor->m_look.childGrid = true;
    attractor->m_look.parentGrid = true;
    CInspection::SetZoom(attractor, 2);
    mainView->m_pAttractorFrame->Widget()->move(366, 30);
    inspection.Pin(target, CPoint{141, 99});
    frame->UpdateCommands();
    QCoreApplication::processEvents();
    QWidget* inspector = inspection.Inspector();
    inspector->move(366 + 512 + 12, 30);
    QImage look(366 + 512 + 12 + inspector->width() + 12, 30 + 512 + 12, QImage::Format_RGB32);
    look.fill(QColor(200, 205, 210));
    {
        QPainter p(&look);
        DrawWindow(p, mainView->m_pImageFrame->Widget());
        DrawWindow(p, mainView->m_pAttractorFrame->Widget());
        DrawWindow(p, inspector);
    }
    look.copy(QRect(88, 0, look.width() - 88, look.height())).save(out + "/inspector.png");
    inspection.ShowInspector(false);
    CInspection::SetZoom(attractor, 1);

    inspection.ShowStatistics(true);
    QCoreApplication::processEvents();
    Framed(inspection.Statistics()).save(out + "/statistics.png");
    inspection.ShowStatistics(false);

    CTransformDlg dialog(nullptr);
    dialog.m_nParentLevel = doc->m_pIFSM->m_nParentLevel;
    dialog.m_nChildLevel = doc->m_pIFSM->m_nChildLevel;
    dialog.m_bFindBestParent = doc->m_bFindBestParent;
    dialog.m_bFindBestOrientation = doc->m_bFindBestOrientation;
    dialog.OnInitDialog();
    dialog.show();
    QCoreApplication::processEvents();
    dialog.grab().save(out + "/dialog.png");
    dialog.hide();

    // Where the iterate still misses the target, block by block, and how the PSNR
    // rose over the iterations until one changed no pixel.
    frame->RunCommand(ID_VIEW_ERROR_MAP);
    CErrorMapWnd* errorMap = mainView->m_pAnalysis->ErrorMap();
    errorMap->SetMeasure(ErrorMeasure::iterate);
    frame->RunCommand(ID_VIEW_CONVERGENCE);
    frame->RunCommand(ID_FRACTAL_APPLY_UNTIL_CONVERGED);
    WaitForJob(doc);
    QCoreApplication::processEvents();
    mainView->m_pAnalysis->RefreshNow();
    Framed(errorMap).save(out + "/errormap.png");
    QWidget* plot = mainView->m_pAnalysis->Convergence();
    plot->resize(520, 340);
    QCoreApplication::processEvents();
    Framed(plot).save(out + "/convergence.png");
    frame->RunCommand(ID_VIEW_ERROR_MAP);
    frame->RunCommand(ID_VIEW_CONVERGENCE);

    // A finer search caught at about a third of its way, then cancelled.
    doc->m_pIFSM->m_nParentLevel = 4;
    doc->m_pIFSM->m_nChildLevel = 8;
    doc->m_pIFSM->RebuildGrid();
    bool caught = false;
    QTimer poll;
    poll.setInterval(1);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (caught || !doc->IsBusy() || doc->m_nProgress < 30)
            return;
        caught = true;
        frame->Widget()->repaint();
        QImage shot(frame->Widget()->width() + 2, frame->Widget()->height() + 24, QImage::Format_RGB32);
        shot.fill(QColor(200, 205, 210));
        {
            QPainter p(&shot);
            p.translate(-frame->Widget()->geometry().topLeft() + QPoint(1, 1));
            DrawWindow(p, frame->Widget(), true);
        }
        shot.save(out + "/searching.png");
        frame->RunCommand(ID_FRACTAL_CANCEL);
    });
    poll.start();
    frame->RunCommand(ID_FRACTAL_FIND_TRANSFORM);
    WaitForJob(doc);
    poll.stop();

    // The Compress Picture window on the camera sample at a quarter bit per pixel,
    // with the partition and the plot.
    CompressWnd* compress = frame->Compressor();
    compress->resize(980, 560);
    compress->show();
    compress->SetRate(0.25);
    if (!compress->OpenPicture(QDir(KORVANE_SAMPLES_DIR).filePath("camera.bmp").toStdString()))
        return 1;
    while (compress->Busy())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    QCoreApplication::processEvents();
    Framed(compress).save(out + "/compress.png");
    compress->hide();

    std::printf("wrote windows.png, inspector.png, statistics.png, searching.png, dialog.png, errormap.png, "
                "convergence.png and compress.png in %s\n",
                qPrintable(out));
    app.DocTemplate()->CloseAllDocuments();
    return 0;
}
