// One decoding iteration with a choice of engine: the plain CIFSM::Decode, or the
// fast one, which writes the same bytes.
#pragma once

#include <string>

#include "coding/Engine.h"

class CDib;
class CIFSM;

struct DecodeOptions {
    Engine engine = Engine::Fast;
    int threads = 0;  // threads of the fast engine; 0: as many as pay (coding/Parallel.h)
};

// As CIFSM::Decode: one iteration from src into dst, refused (false, the reason in
// words, dst untouched) exactly when CIFSM::Decode refuses.
bool DecodeIteration(const CIFSM& model, const CDib& src, CDib& dst, const DecodeOptions& options = {},
                     std::string* reason = nullptr);

// How many runs the fast iteration deals `entries` child blocks out in on `threads`
// threads: four a thread, never more than there are blocks (and at least one). The
// product is formed in 64 bits, so any int thread count is safe.
int DecodeRunCount(int threads, int entries);
