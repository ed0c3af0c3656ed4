// The main frame: menus, accelerators, toolbar and status bar around the main view.
#pragma once

#include <QLabel>
#include <QMap>
#include <QPointer>
#include <QToolBar>
#include <QStatusBar>

class QToolButton;
class CompressWnd;

#include "app/Resource.h"
#include "app/framework/AfxWin.h"

class CMainFrame : public CFrameWnd {
public:
    CMainFrame();
    ~CMainFrame() override;

    BOOL PreCreateWindow(CREATESTRUCT& cs) override;
    int OnCreate(CREATESTRUCT& cs) override;
    void UpdateCommands() override;
    // The menu text of the command, without its mnemonic and accelerator.
    std::string CommandName(UINT id) const override;

    void OnViewToolbar();
    void OnViewStatusBar();
    void OnUpdateViewToolbar(CCmdUI* ui);
    void OnUpdateViewStatusBar(CCmdUI* ui);
    // Shows the Compress Picture window, made on first use.
    void OnCompressPicture();
    CompressWnd* Compressor();

    // Runs a command as a menu choice does, then refreshes the enabled commands.
    void RunCommand(UINT id);
    QAction* Action(UINT id) const { return m_actions.value(id, nullptr); }
    QMainWindow* Window() const;
    QLabel* MessagePane() const { return m_pMessage; }
    // What the message pane shows when no command is pointed at: "Ready", or the
    // state of the running work.
    void SetMessageText(const std::string& text) override;
    QString IdleText() const { return m_idleText; }

    QToolBar* m_toolBar = nullptr;
    QStatusBar* m_statusBar = nullptr;

    DECLARE_MESSAGE_MAP()

protected:
    QWidget* MakeWidget() override;

private:
    void BuildMenus();
    void RefreshRecentFiles();
    QAction* MakeAction(UINT id, const char* text);

    QMap<UINT, QAction*> m_actions;
    QLabel* m_pMessage = nullptr;
    QToolButton* m_pCancel = nullptr;  // in the status bar while a search runs
    QPointer<CompressWnd> m_pCompress;
    QString m_idleText = QString::fromUtf8(LoadString(AFX_IDS_IDLEMESSAGE));
};
