// Finds the bundled samples beside the running executable.
#include "platform/SamplesFolder.h"

#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

std::string FindSamplesFolder(const std::string& programPath)
{
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    // A relative fallback path is resolved against the current directory.
    if (ec || exe.empty())
        exe = fs::absolute(programPath, ec);
    if (!exe.empty()) {
        // An executable at /opt/bin/tool gives /opt/bin/../share/korvane/samples, which is
        // returned as /opt/share/korvane/samples after lexical normalization.
        const fs::path installed = exe.parent_path() / ".." / "share" / "korvane" / "samples";
        if (fs::exists(installed / "camera.bmp", ec))
            return installed.lexically_normal().string();
    }
    return KORVANE_SAMPLES_DIR;
}
