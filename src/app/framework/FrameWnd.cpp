// CFrameWnd: a top-level window holding one view, closed through its document.
#include "app/framework/AfxWin.h"

#include <QCloseEvent>

#include "app/framework/AfxScreen.h"

namespace {

// The top-level widget of an image frame: tells its frame when the user closes it.
class FrameWidget : public QWidget {
public:
    explicit FrameWidget(CFrameWnd* frame) : m_frame(frame) {}

protected:
    void closeEvent(QCloseEvent* event) override
    {
        event->ignore();
        if (!m_frame)
            return;
        CDocument* doc = m_frame->GetActiveDocument();
        if (doc && !doc->CanCloseFrame(m_frame))
            return;
        m_frame->OnClose();
        // A window the user closed changes which commands apply, as a command does.
        if (CWinApp* app = AfxGetApp())
            app->UpdateCommandUI();
    }

private:
    CFrameWnd* m_frame;
};

}  // namespace

CFrameWnd::CFrameWnd() = default;

CFrameWnd::~CFrameWnd()
{
    if (m_pWidget) {
        m_pWidget->hide();
        m_pWidget->deleteLater();
    }
}

QWidget* CFrameWnd::MakeWidget()
{
    auto* widget = new FrameWidget(this);
    widget->setAttribute(Qt::WA_DeleteOnClose, false);
    return widget;
}

BOOL CFrameWnd::Create(const std::string& title, DWORD style, const RECT& rect, CCreateContext* context)
{
    CREATESTRUCT cs{rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top, style};
    if (!PreCreateWindow(cs))
        return FALSE;
    m_pWidget = MakeWidget();
    m_pWidget->setWindowTitle(QString::fromStdString(title));
    auto* mainWindow = qobject_cast<QMainWindow*>(m_pWidget);
    if (mainWindow) {
        // The specified place where the screen holds it, moved onto the screen otherwise.
        const QRect place = AfxFitOnScreen(QRect(cs.x, cs.y, cs.cx, cs.cy));
        mainWindow->move(place.topLeft());
        mainWindow->resize(place.size());
        m_frameRect = place;
    } else {
        // A caption and a border, no system menu and no window buttons; the rectangle
        // is the client area.
        m_pWidget->setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
        const QRect place = AfxFitOnScreen(QRect(cs.x, cs.y, cs.cx, cs.cy));
        m_pWidget->setGeometry(place);
        m_pWidget->setFixedSize(cs.cx, cs.cy);
    }
    if (OnCreate(cs) == -1)
        return FALSE;
    if (!OnCreateClient(context))
        return FALSE;
    if (m_pActiveView) {
        if (mainWindow) {
            mainWindow->setCentralWidget(m_pActiveView);
        } else {
            m_pActiveView->setParent(m_pWidget);
            m_pActiveView->setGeometry(0, 0, cs.cx, cs.cy);
            m_pActiveView->show();
        }
    }
    return TRUE;
}

BOOL CFrameWnd::OnCreateClient(CCreateContext* context)
{
    if (context && context->m_pNewViewClass) {
        CView* view = CreateView(context);
        if (!view)
            return FALSE;
        if (!m_pActiveView)
            SetActiveView(view);
    }
    return TRUE;
}

CView* CFrameWnd::CreateView(CCreateContext* context, UINT)
{
    if (!context || !context->m_pNewViewClass)
        return nullptr;
    CView* view = context->m_pNewViewClass();
    if (!view)
        return nullptr;
    view->setParent(m_pWidget);
    view->m_pFrame = this;
    if (context->m_pCurrentDoc)
        context->m_pCurrentDoc->AddView(view);
    return view;
}

void CFrameWnd::SetActiveView(CView* view, BOOL)
{
    m_pActiveView = view;
}

void CFrameWnd::ActivateFrame(int)
{
    if (m_pWidget) {
        m_pWidget->show();
        m_pWidget->raise();
    }
}

void CFrameWnd::ShowWindow(int show)
{
    if (!m_pWidget)
        return;
    if (!show) {
        m_pWidget->hide();
        return;
    }
    m_pWidget->show();
    if (m_frameRect) {
        // The rectangle is the whole window's: take the frame off the client area.
        const QRect frame = m_pWidget->frameGeometry();
        const QRect client = m_pWidget->geometry();
        const int extraW = frame.width() - client.width();
        const int extraH = frame.height() - client.height();
        m_pWidget->resize(m_frameRect->width() - extraW, m_frameRect->height() - extraH);
        m_pWidget->move(m_frameRect->topLeft());
        m_frameRect.reset();
    }
    // The borders are known now: they must fit on the screen too.
    AfxKeepOnScreen(m_pWidget);
}

void CFrameWnd::UpdateWindow()
{
    if (m_pWidget)
        m_pWidget->update();
}

void CFrameWnd::DestroyWindow()
{
    if (m_bDestroying)
        return;
    m_bDestroying = true;
    if (m_onDestroy)
        m_onDestroy(this);
    if (m_pActiveView && m_pActiveView->m_pDocument)
        m_pActiveView->m_pDocument->RemoveView(m_pActiveView);
    // The view's widget is deleted later, with this frame's widget: by then this
    // frame is gone, and the view must not reach it.
    if (m_pActiveView)
        m_pActiveView->m_pFrame = nullptr;
    m_pActiveView = nullptr;
    delete this;
}

CDocument* CFrameWnd::GetActiveDocument() const
{
    return m_pActiveView ? m_pActiveView->GetDocument() : nullptr;
}

bool CFrameWnd::OnCmdMsg(UINT id, CmdMode mode, CCmdUI* ui)
{
    if (m_pActiveView && m_pActiveView->OnCmdMsg(id, mode, ui))
        return true;
    return AfxGetApp() && AfxGetApp()->OnCmdMsg(id, mode, ui);
}
