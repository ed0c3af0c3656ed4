// Command dispatch shared by every framework class: the default handler and the memory guard.
#include "app/framework/AfxWin.h"

#include <new>
#include <stdexcept>

#include "platform/Exception.h"
#include "platform/MessageBox.h"

void AfxRunCommandHandler(UINT id, const std::function<void()>& handler)
{
    try {
        handler();
        return;
    } catch (const std::bad_alloc&) {
    } catch (const std::length_error&) {
    } catch (const CMemoryException&) {
    }
    // Reached only after one of the three exceptions above, as any other passes on to the caller.
    // Without an application or a main window the name stays empty, and the box shows the general
    // sentence instead of naming the command.
    CWinApp* app = AfxGetApp();
    CFrameWnd* frame = app ? app->m_pMainWnd : nullptr;
    const std::string name = frame ? frame->CommandName(id) : std::string();
    AfxMessageBox(name.empty() ? std::string("Not enough memory for the command.") : name + ": not enough memory.",
                  MB_OK | MB_ICONEXCLAMATION);
}

bool CCmdTarget::OnCmdMsg(UINT, CmdMode, CCmdUI*)
{
    return false;
}
