// AfxMessageBox through a replaceable sink; without one, the text goes to standard error.
#include "platform/MessageBox.h"

#include <cstdio>
#include <mutex>

namespace {
std::mutex g_sinkMutex;
MessageSink g_sink;
}  // namespace

int AfxMessageBox(const std::string& text, UINT type)
{
    MessageSink sink;
    {
        std::lock_guard lock(g_sinkMutex);
        sink = g_sink;
    }
    if (sink)
        return sink(text, type);
    std::fprintf(stderr, "%s\n", text.c_str());
    return IDOK;
}

MessageSink SetMessageSink(MessageSink sink)
{
    std::lock_guard lock(g_sinkMutex);
    MessageSink old = std::move(g_sink);
    g_sink = std::move(sink);
    return old;
}
