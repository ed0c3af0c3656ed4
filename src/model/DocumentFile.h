// Reading and writing transform documents as files (layout in model/IFSM.h).
#pragma once

#include <string>

#include "model/IFSM.h"
#include "platform/File.h"

// Loads `path` into `model`. On failure the model is unchanged and `reason` says why
// in words ("the file ends early", "levels out of range: ...").
bool LoadDocument(CIFSM& model, const std::string& path, std::string* reason);
// The same from a file already opened for reading, at its start.
bool LoadDocument(CIFSM& model, CFile& file, std::string* reason);

// Writes `model` to `path` through a temporary file renamed over the target; a
// failure leaves any previous file untouched.
bool SaveDocument(CIFSM& model, const std::string& path, std::string* reason);
