// The failure of a check that explains itself: the reason in words for the caller, and
// false for the check.
#pragma once

#include <string>
#include <utility>

// Stores `text` in `*reason` (when a reason is wanted) and returns false, for
// `return Fail(reason, "...")` in a function that answers whether it succeeded.
inline bool Fail(std::string* reason, std::string text)
{
    if (reason)
        *reason = std::move(text);
    return false;
}
