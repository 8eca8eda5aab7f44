#include "platform/library.h"

#include <dlfcn.h>

#include "platform/internal.h"
#include "platform/posix/host.h"

namespace plat {

// Bound at once (RTLD_NOW), so a library whose own dependencies are missing
// fails here, not at some later call; kept to itself (RTLD_LOCAL).
bool LoadLibrary(Library& lib) {
    if (lib.state) return lib.state > 0;
    if (!ParsersHere()) {  // the run's own process: only its helpers load them
        lib.why = std::string(lib.soname) + ": not loaded by the process that owns the run";
        return false;
    }
    lib.state = -1;
    void* handle = host::sys.dlopen(lib.soname, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = host::sys.dlerror();
        lib.why = why ? why : std::string(lib.soname) + ": cannot be opened";
        return false;
    }
    for (size_t i = 0; i < lib.count; i++) {
        lib.slots[i] = host::sys.dlsym(handle, lib.names[i]);
        if (lib.slots[i]) continue;
        lib.why = std::string(lib.soname) + " has no " + lib.names[i];
        for (size_t j = 0; j < lib.count; j++) lib.slots[j] = nullptr;
        return false;
    }
    lib.state = 1;
    return true;
}

// The library stays mapped: the host gives the same one when it is asked again.
void ForgetLibrary(Library& lib) {
    lib.state = 0;
    lib.why.clear();
}

}  // namespace plat
