// A shared library that only some drives or containers need (The Sleuth
// Kit for disk images), opened by its soname when the first of them is
// reached, so that a run needing none of it never loads it. The way that
// needs one lists the functions it calls, defines each under the library's
// own name as a call through slots[] (platform/image/tsk.cpp), and asks
// LoadLibrary before its first call; the build names the soname and adds
// the package that holds it to the .deb's dependencies (cmake/needed.cmake).
#pragma once
#include <cstddef>
#include <string>

namespace plat {

struct Library {
    const char* soname;        // the file the package provides, as the build found it
    const char* const* names;  // the functions the program calls
    void** slots;              // their addresses, in the order of names
    size_t count;
    int state = 0;             // 0: not yet asked for, 1: loaded, -1: not there
    std::string why;           // why not, in the host's words
};

// Whether the library is there with every function named, opened at the
// first call; when not, every slot is null and lib.why says why.
bool LoadLibrary(Library& lib);
// The next LoadLibrary asks the host again (tests).
void ForgetLibrary(Library& lib);

}  // namespace plat

// For the file that defines a library's functions: LIST(F) names each as
// F(name). VIRAZAP_LIBRARY_SLOTS(LIST) gives the table's NAMES, slots and
// FUNCTION_COUNT; VIRAZAP_LIBRARY_CALL(name, fails, args...) calls the
// library's function through its slot, or gives fails while it has none.
// The definitions are hidden, so the library's own calls to these names
// never land in them.
#define VIRAZAP_LIBRARY_INDEX(name) I_##name,
#define VIRAZAP_LIBRARY_NAME(name) #name,
#define VIRAZAP_LIBRARY_SLOTS(LIST)                                \
    enum Index { LIST(VIRAZAP_LIBRARY_INDEX) FUNCTION_COUNT };    \
    const char* const NAMES[] = {LIST(VIRAZAP_LIBRARY_NAME)};     \
    void* slots[FUNCTION_COUNT]
#define VIRAZAP_LIBRARY_FUNCTION(name) reinterpret_cast<decltype(&::name)>(slots[I_##name])
#define VIRAZAP_LIBRARY_CALL(name, fails, ...) \
    (slots[I_##name] ? VIRAZAP_LIBRARY_FUNCTION(name)(__VA_ARGS__) : fails)
#define VIRAZAP_HIDDEN __attribute__((visibility("hidden")))
