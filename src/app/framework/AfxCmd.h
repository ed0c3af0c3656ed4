// Commands: numbered ids routed to handlers by one table per class, with update
// handlers that decide whether the menu item or button is enabled.
#pragma once

#include <functional>
#include <iterator>

#include "platform/Types.h"

class QAction;

// Standard command ids used by the framework's own handlers.
enum : UINT {
    ID_SEPARATOR = 0,
    ID_FILE_NEW = 57600,
    ID_FILE_OPEN = 57601,
    ID_FILE_CLOSE = 57602,
    ID_FILE_SAVE = 57603,
    ID_FILE_SAVE_AS = 57604,
    ID_FILE_PAGE_SETUP = 57605,
    ID_FILE_PRINT_SETUP = 57606,
    ID_FILE_PRINT = 57607,
    ID_FILE_PRINT_DIRECT = 57608,
    ID_FILE_PRINT_PREVIEW = 57609,
    ID_FILE_MRU_FILE1 = 57616,
    ID_FILE_MRU_FILE2 = 57617,
    ID_FILE_MRU_FILE3 = 57618,
    ID_FILE_MRU_FILE4 = 57619,
    ID_EDIT_COPY = 57634,
    ID_EDIT_CUT = 57635,
    ID_EDIT_PASTE = 57637,
    ID_EDIT_UNDO = 57643,
    ID_APP_ABOUT = 57664,
    ID_APP_EXIT = 57665,
    ID_NEXT_PANE = 57680,
    ID_PREV_PANE = 57681,
    ID_INDICATOR_CAPS = 59137,
    ID_INDICATOR_NUM = 59138,
    ID_INDICATOR_SCRL = 59139,
    ID_VIEW_TOOLBAR = 59392,
    ID_VIEW_STATUS_BAR = 59393,
    AFX_IDW_TOOLBAR = 59392,
    AFX_IDW_STATUS_BAR = 59393,
    AFX_IDW_PANE_FIRST = 59648,
    AFX_IDS_APP_TITLE = 57344,
    AFX_IDS_IDLEMESSAGE = 57345,
};

// Key flags of a mouse message: which keys were held.
enum : UINT {
    MK_LBUTTON = 0x0001,
    MK_SHIFT = 0x0004,
    MK_CONTROL = 0x0008,
};

// What an update handler sets for one command.
class CCmdUI {
public:
    explicit CCmdUI(UINT id) : m_nID(id) {}
    void Enable(BOOL on = TRUE)
    {
        m_bEnabled = on != FALSE;
        m_bEnableChanged = true;
    }
    void SetCheck(int check = 1)
    {
        m_nCheck = check;
        m_bCheckChanged = true;
    }

    UINT m_nID;
    bool m_bEnabled = true;
    bool m_bEnableChanged = false;
    int m_nCheck = 0;
    bool m_bCheckChanged = false;
};

enum class CmdMode {
    Execute,  // run the command handler
    Update,   // run the update handler
    Probe,    // only tell whether a command handler exists
};

// Runs the handler of command `id`. Running out of memory (std::bad_alloc,
// std::length_error or the framework's memory exception) stops the handler with a
// message box that names the command, and the program goes on; the handlers leave
// what they were changing as it was when that happens.
void AfxRunCommandHandler(UINT id, const std::function<void()>& handler);

template <class T>
struct CommandEntry {
    UINT idFirst;
    UINT idLast;
    void (T::*command)();
    void (T::*commandRange)(UINT);
    void (T::*update)(CCmdUI*);
};

class CCmdTarget {
public:
    virtual ~CCmdTarget() = default;
    // True when this target (or one it routes to) handled the command in `mode`.
    virtual bool OnCmdMsg(UINT id, CmdMode mode, CCmdUI* ui);

protected:
    template <class T, class It>
    static bool DispatchTable(T* self, It begin, It end, UINT id, CmdMode mode, CCmdUI* ui)
    {
        for (It e = begin; e != end; ++e) {
            if (id < e->idFirst || id > e->idLast || e->idFirst == 0)
                continue;
            if (mode == CmdMode::Update) {
                if (e->update) {
                    (self->*(e->update))(ui);
                    return true;
                }
                continue;
            }
            if (e->command || e->commandRange) {
                if (mode == CmdMode::Execute) {
                    AfxRunCommandHandler(id, [&] {
                        if (e->command)
                            (self->*(e->command))();
                        else
                            (self->*(e->commandRange))(id);
                    });
                }
                return true;
            }
        }
        return false;
    }
};

#define DECLARE_MESSAGE_MAP() \
public:                       \
    bool OnCmdMsg(UINT id, CmdMode mode, CCmdUI* ui) override;

// The first entry of every table is an unused placeholder, so a table may be empty.
#define BEGIN_MESSAGE_MAP(theClass, baseClass)                           \
    bool theClass::OnCmdMsg(UINT id, CmdMode mode, CCmdUI* ui)           \
    {                                                                    \
        using ThisClass = theClass;                                      \
        using BaseClass = baseClass;                                     \
        static const CommandEntry<ThisClass> entries[] = {{0, 0, nullptr, nullptr, nullptr},

#define ON_COMMAND(id, handler) {id, id, &ThisClass::handler, nullptr, nullptr},
#define ON_COMMAND_RANGE(first, last, handler) {first, last, nullptr, &ThisClass::handler, nullptr},
#define ON_UPDATE_COMMAND_UI(id, handler) {id, id, nullptr, nullptr, &ThisClass::handler},
#define ON_UPDATE_COMMAND_UI_RANGE(first, last, handler) {first, last, nullptr, nullptr, &ThisClass::handler},

#define END_MESSAGE_MAP()                                                          \
        };                                                                         \
        if (DispatchTable(this, std::begin(entries), std::end(entries), id, mode, ui)) \
            return true;                                                           \
        return BaseClass::OnCmdMsg(id, mode, ui);                                  \
    }
