// Loading libavif and libjxl.
#include "codecs/Libraries.h"

#include <dlfcn.h>

#include "platform/Failure.h"

namespace codecs::detail {

namespace {

// The library's handle and every function of `Table`, or the reason none could be had.
template <typename Table, typename Bind>
struct Loaded {
    // The table's members start null, and a failed bind may leave some of them so; `ok` must be
    // tested before the table is used.
    Table table;
    std::string error;
    bool ok = false;

    Loaded(const char* soname, Bind bind)
    {
        // RTLD_NOW resolves the library's own undefined functions here, so a missing one fails the
        // load with a reason instead of ending the process at a later call. RTLD_LOCAL keeps its
        // symbols from resolving references in libraries loaded afterwards.
        void* handle = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            // dlerror may return null, which std::string cannot be built from.
            const char* why = dlerror();
            error = std::string(soname) + " cannot be loaded" + (why ? std::string(" (") + why + ")" : "");
            return;
        }
        // Kept open for the life of the process.
        ok = bind(handle, table, error);
    }
};

template <typename Function>
bool Bind(void* handle, const char* name, Function& function, std::string& error)
{
    function = reinterpret_cast<Function>(dlsym(handle, name));
    // `error` is shared by all the binds of one table, so it keeps the first missing name.
    if (!function && error.empty())
        error = std::string("the library has no ") + name;
    return function != nullptr;
}

bool BindAvif(void* handle, AvifLibrary& table, std::string& error)
{
    bool ok = true;
// Bind stands left of && so that it still runs after an earlier failure; `ok`, once false, stays
// false.
#define KORVANE_BIND(name) ok = Bind(handle, #name, table.name, error) && ok;
    KORVANE_AVIF_FUNCTIONS(KORVANE_BIND)
#undef KORVANE_BIND
    return ok;
}

bool BindJxl(void* handle, JxlLibrary& table, std::string& error)
{
    bool ok = true;
#define KORVANE_BIND(name) ok = Bind(handle, #name, table.name, error) && ok;
    KORVANE_JXL_FUNCTIONS(KORVANE_BIND)
#undef KORVANE_BIND
    return ok;
}

}  // namespace

const AvifLibrary* LoadAvif(std::string* reason)
{
    // Built on the first call, with concurrent callers waiting for it. A failure is kept too:
    // installing the library later has no effect until the process restarts.
    static const Loaded<AvifLibrary, decltype(&BindAvif)> loaded("libavif.so." KORVANE_AVIF_SOVERSION, BindAvif);
    if (!loaded.ok) {
        Fail(reason, "AVIF is not available: " + loaded.error);
        return nullptr;
    }
    return &loaded.table;
}

const JxlLibrary* LoadJxl(std::string* reason)
{
    static const Loaded<JxlLibrary, decltype(&BindJxl)> loaded("libjxl.so." KORVANE_JXL_SOVERSION, BindJxl);
    if (!loaded.ok) {
        Fail(reason, "JPEG XL is not available: " + loaded.error);
        return nullptr;
    }
    return &loaded.table;
}

}  // namespace codecs::detail
