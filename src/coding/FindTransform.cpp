// The transform search's entry: the target's check, then the engine asked for.
#include "coding/FastSearch.h"
#include "coding/Search.h"
#include "image/Dib.h"

SearchResult FindTransform(CIFSM& model, const CDib& target, const SearchOptions& options,
                           const SearchProgress& progress)
{
    if (!target.IsCodingImage()) {
        SearchResult refused;
        refused.reason = target.CodingImageProblem();
        return refused;
    }
    if (options.engine == Engine::Fast)
        return FastFindTransform(model, target, options, progress);
    return PlainFindTransform(model, target, options, progress);
}
