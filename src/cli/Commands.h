// The commands of korvane-cli over the core library.
#pragma once

#include <string>

#include "cli/Args.h"

namespace cli {

// Runs one parsed command (not Help or Version) and returns the exit status: 0 on
// success, 1 after an input or output failure, which has been reported as one line
// "FILE: reason" on stderr. Output files are only ever replaced whole.
// `programPath` is argv[0], used to find the bundled samples.
int RunCommand(const Options& options, const std::string& programPath);

}  // namespace cli
