// Real Windows executables, compiled at test time with Debian's mingw-w64
// cross compilers from the small C programs in tests/programs/.
#pragma once
#include <string>

namespace testmingw {

enum class Kind { Exe32, Exe64, Dll32, Dll64 };

// The compiler a kind needs (i686-w64-mingw32-gcc or x86_64-w64-mingw32-gcc).
std::string CompilerFor(Kind kind);
// Compiles tests/programs/<program>.c for kind into a cache directory of the
// build tree (once per test process) and returns the output's path; "" when
// the compile failed. Callers check the compiler first with REQUIRE_TOOL.
std::string Build(const std::string& program, Kind kind);

}  // namespace testmingw
