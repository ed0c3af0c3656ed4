// CView: a widget that draws its document, prints it and passes commands on.
#include "app/framework/AfxWin.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrinter>

#include "app/framework/QtDC.h"

CView::CView()
{
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    pal.setColor(QPalette::WindowText, Qt::black);
    setPalette(pal);
}

CView::~CView()
{
    // The document keeps track of its views, so this one signs off before it is gone.
    if (m_pDocument)
        m_pDocument->RemoveView(this);
}

// Both the paint event and Grab come through here, so a grabbed image shows what OnDraw puts on
// screen. The CQtDC only refers to the painter and lives no longer than this call.
void CView::DrawOn(QPainter& painter)
{
    painter.setPen(Qt::black);
    CQtDC dc(painter);
    OnDraw(&dc);
}

void CView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    DrawOn(painter);
}

QImage CView::Grab()
{
    QImage image(size(), QImage::Format_RGB32);
    // A new QImage has undefined pixels, and the widget's automatic background fill does not reach
    // it. The font is set below for a like reason: a painter on an image does not take the
    // widget's.
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setFont(font());
    DrawOn(painter);
    return image;
}

namespace {

// The key flags of a mouse message: the buttons and the Shift and Ctrl keys held.
UINT KeyFlags(const QMouseEvent* event)
{
    UINT flags = 0;
    // On a release Qt no longer counts the released button in buttons(), so OnLButtonUp gets its
    // flags without MK_LBUTTON.
    if (event->buttons() & Qt::LeftButton)
        flags |= MK_LBUTTON;
    if (event->modifiers() & Qt::ShiftModifier)
        flags |= MK_SHIFT;
    if (event->modifiers() & Qt::ControlModifier)
        flags |= MK_CONTROL;
    return flags;
}

CPoint PointOf(const QMouseEvent* event)
{
    return {int(event->position().x()), int(event->position().y())};
}

}  // namespace

void CView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        OnLButtonDown(KeyFlags(event), PointOf(event));
}

void CView::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        OnLButtonUp(KeyFlags(event), PointOf(event));
}

void CView::mouseMoveEvent(QMouseEvent* event)
{
    OnMouseMove(KeyFlags(event), PointOf(event));
}

void CView::leaveEvent(QEvent*)
{
    OnMouseLeave();
}

void CView::InvalidateRect(const RECT* rect, BOOL)
{
    // update() only schedules a paint, and Qt may merge several requests into one. A null
    // rectangle means the whole view.
    if (rect)
        update(QRect(rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top));
    else
        update();
}

void CView::RedrawWindow()
{
    // Unlike InvalidateRect, this paints before it returns.
    repaint();
}

bool CView::OnCmdMsg(UINT id, CmdMode mode, CCmdUI* ui)
{
    // The view claims the print commands before its helper or document sees them. An Update
    // request gets false with `ui` untouched; modes other than Update and Execute get true and run
    // nothing.
    if (id == ID_FILE_PRINT || id == ID_FILE_PRINT_DIRECT || id == ID_FILE_PRINT_PREVIEW) {
        if (mode == CmdMode::Update)
            return false;
        if (mode == CmdMode::Execute) {
            AfxRunCommandHandler(id, [&] {
                if (id == ID_FILE_PRINT_PREVIEW)
                    OnFilePrintPreview();
                else
                    OnFilePrint();
            });
        }
        return true;
    }
    // The helper comes before the document, so a command both handle goes to the helper.
    if (m_pCommandHelper && m_pCommandHelper->OnCmdMsg(id, mode, ui))
        return true;
    return m_pDocument && m_pDocument->OnCmdMsg(id, mode, ui);
}

BOOL CView::DoPreparePrinting(CPrintInfo* info)
{
    QPrinter* printer = AfxGetApp() ? AfxGetApp()->Printer() : nullptr;
    if (!printer)
        return FALSE;
    info->m_pPrinter = printer;
    // Preview and direct printing use the printer as it is set; only an ordinary print asks, and a
    // cancelled dialog stops the job.
    if (info->m_bPreview || info->m_bDirect)
        return TRUE;
    QPrintDialog dialog(printer, window());
    return dialog.exec() == QDialog::Accepted;
}

void CView::PrintTo(QPrinter& printer, bool preview)
{
    CPrintInfo info;
    info.m_pPrinter = &printer;
    info.m_bPreview = preview;
    QPainter painter;
    // If the printer cannot be started, none of the printing hooks below run, so OnEndPrinting is
    // not called without OnBeginPrinting.
    if (!painter.begin(&printer))
        return;
    painter.setFont(font());
    painter.setPen(Qt::black);
    CQtDC dc(painter);
    // The drawing area is in the printer's device pixels, and OnBeginPrinting can already read it.
    info.m_rectDraw = QRect(0, 0, printer.width(), printer.height());
    OnBeginPrinting(&dc, &info);
    OnPrint(&dc, &info);
    OnEndPrinting(&dc, &info);
    painter.end();
}

void CView::OnFilePrint()
{
    CPrintInfo info;
    if (!OnPreparePrinting(&info) || !info.m_pPrinter)
        return;
    PrintTo(*info.m_pPrinter);
}

void CView::OnFilePrintPreview()
{
    CPrintInfo info;
    info.m_bPreview = true;
    if (!OnPreparePrinting(&info) || !info.m_pPrinter)
        return;
    QPrintPreviewDialog dialog(info.m_pPrinter, window());
    // The dialog emits this whenever it needs its pages again, for example after a change of
    // orientation, so PrintTo and its hooks can run several times for one preview.
    QObject::connect(&dialog, &QPrintPreviewDialog::paintRequested, &dialog,
                     [this](QPrinter* printer) { PrintTo(*printer, true); });
    dialog.exec();
}
