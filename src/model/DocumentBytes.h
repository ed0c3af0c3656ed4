// The bytes of a transform document, formed in memory (layout in model/IFSM.h).
#pragma once

#include <vector>

#include "model/IFSM.h"
#include "platform/Types.h"

// What SaveDocument would write for `model`, byte for byte.
std::vector<BYTE> DocumentBytes(CIFSM& model);
