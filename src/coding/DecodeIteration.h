// Decoding iterations with a choice of engine: the plain CIFSM::Decode, or the fast
// one, which writes the same bytes; and a transform decoded from black.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "coding/Engine.h"

class CDib;
class CIFSM;

struct DecodeOptions {
    Engine engine = Engine::Fast;
    int threads = 0;  // threads of the fast engine; 0: as many as pay (platform/ThreadPool.h)
};

// As CIFSM::Decode: one iteration from src into dst, refused (false, the reason in
// words, dst untouched) exactly when CIFSM::Decode refuses.
bool DecodeIteration(const CIFSM& model, const CDib& src, CDib& dst, const DecodeOptions& options = {},
                     std::string* reason = nullptr);

// Called after each iteration with its number (1, 2, ...) and the image it gave.
using IterateCallback = std::function<void(int iteration, const CDib& image)>;

// `count` iterations from `image`, which then holds the last iterate (itself for none).
// Refused (false, the reason in words) when an iteration is; `image` then holds the
// last iterate that succeeded.
bool DecodeIterations(const CIFSM& model, std::unique_ptr<CDib>& image, int count, const IterateCallback& each = {},
                      const DecodeOptions& options = {}, std::string* reason = nullptr);

// The iteration limit of a decoding until converged when no other is asked for: far
// more than a transform of the search needs to reach its fixed point.
inline constexpr int kConvergeLimit = 1000;

// How DecodeUntilConverged ended.
struct ConvergeResult {
    bool ok = false;         // false when an iteration was refused
    int iterations = 0;      // iterations done
    bool converged = false;  // the last one changed no pixel (else the limit was reached)
};
// Iterations from `image` until one changes no pixel or `limit` are done; `image` then
// holds the last iterate, and `each` is called as by DecodeIterations.
ConvergeResult DecodeUntilConverged(const CIFSM& model, std::unique_ptr<CDib>& image, int limit,
                                    const IterateCallback& each = {}, const DecodeOptions& options = {},
                                    std::string* reason = nullptr);

// The decoded image of a transform: `count` iterations from a black image. Null, with
// the reason, when an iteration is refused.
std::unique_ptr<CDib> DecodeFromBlack(const CIFSM& model, int count, const IterateCallback& each = {},
                                      const DecodeOptions& options = {}, std::string* reason = nullptr);

// How many runs the fast iteration deals `entries` child blocks out in on `threads`
// threads: four a thread, never more than there are blocks (and at least one). The
// product is formed in 64 bits, so any int thread count is safe.
int DecodeRunCount(int threads, int entries);
