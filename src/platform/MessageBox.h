// The message box as a replaceable sink: the desktop shows a box, the tool prints to
// stderr, tests record the text.
#pragma once

#include <functional>
#include <string>

#include "platform/Types.h"

inline constexpr UINT MB_OK = 0x0;
inline constexpr UINT MB_ICONEXCLAMATION = 0x30;
inline constexpr int IDOK = 1;

using MessageSink = std::function<int(const std::string& text, UINT type)>;

// Shows `text`; returns the button chosen (IDOK for an OK box).
int AfxMessageBox(const std::string& text, UINT type = MB_OK);

// Installs a sink and returns the previous one. An empty sink restores the default,
// which writes the text to stderr.
MessageSink SetMessageSink(MessageSink sink);
