// The bytes of a transform document, formed in memory (layout in model/IFSM.h).
#pragma once

#include <string>
#include <vector>

#include "model/IFSM.h"
#include "platform/Types.h"

// What SaveDocument would write for `model`, byte for byte.
std::vector<BYTE> DocumentBytes(CIFSM& model);

// Loads `bytes` (a whole document file) into `model`. On failure the model is unchanged
// and `reason` says why in words, as LoadDocument does for a file. std::bad_alloc
// passes through.
bool LoadDocumentBytes(CIFSM& model, const std::vector<BYTE>& bytes, std::string* reason = nullptr);
