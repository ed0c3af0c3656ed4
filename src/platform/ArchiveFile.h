// Storing and loading through an archive over a named file. Saving writes beside
// the target and replaces it only when complete.
#pragma once

#include <functional>
#include <string>

#include "platform/Archive.h"

// Opens `path`, runs `serialize` on a loading archive; false with the reason in
// words when the file cannot be opened or `serialize` raises a CException.
bool LoadFromFile(const std::string& path, const std::function<void(CArchive&)>& serialize, std::string* reason);
// The same for storing; on failure any previous file is left untouched.
bool SaveToFile(const std::string& path, const std::function<void(CArchive&)>& serialize, std::string* reason);
