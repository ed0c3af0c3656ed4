// The message box as a replaceable sink: the desktop shows a box, the tool prints to
// stderr, tests record the text.
#pragma once

#include <functional>
#include <string>

#include "platform/Types.h"

inline constexpr UINT MB_OK = 0x0;
inline constexpr UINT MB_YESNOCANCEL = 0x3;  // the desktop shows it as Save, Discard, Cancel
inline constexpr UINT MB_YESNO = 0x4;
inline constexpr UINT MB_TYPEMASK = 0xF;
inline constexpr UINT MB_ICONQUESTION = 0x20;
inline constexpr UINT MB_ICONEXCLAMATION = 0x30;
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
inline constexpr int IDYES = 6;
inline constexpr int IDNO = 7;

using MessageSink = std::function<int(const std::string& text, UINT type)>;

// Shows `text`; returns the button chosen (IDOK for an OK box; IDYES, IDNO or
// IDCANCEL for a question).
int AfxMessageBox(const std::string& text, UINT type = MB_OK);

// Installs a sink and returns the previous one. An empty sink restores the default,
// which writes the text to stderr.
MessageSink SetMessageSink(MessageSink sink);
