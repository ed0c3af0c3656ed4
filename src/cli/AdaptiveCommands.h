// The tool's commands of the adaptive coder: compress and decompress.
#pragma once

#include "cli/Args.h"

namespace cli {

int Compress(const Options& opt);
int Decompress(const Options& opt);

}  // namespace cli
