// A window of the workbench that the View menu shows and hides: closing it only hides
// it, and tells its owner so the menu's check mark follows.
#pragma once

#include <QCloseEvent>
#include <QWidget>
#include <functional>

class CToolWindow : public QWidget {
public:
    CToolWindow() : QWidget(nullptr, Qt::Window) {}
    std::function<void()> m_onHidden;

protected:
    void closeEvent(QCloseEvent* event) override
    {
        QWidget::closeEvent(event);
        if (m_onHidden)
            m_onHidden();
    }
};
