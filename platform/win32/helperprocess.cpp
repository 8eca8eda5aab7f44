// Helper processes on Windows: this build opens no container and reads no
// disk image, so nothing needs one; none is ever started.
#include <cstdlib>

#include "platform/internal.h"

namespace plat {

int StartHelperProcess(int32_t, int32_t, int*, int*) { return -1; }
int ReadAnswer(int) { return -1; }
long ReadFromHelper(int, void*, size_t, int) { return -1; }
bool WriteWhole(int, const void*, size_t) { return false; }
bool HelperExitedCleanly(int, int, int) { return false; }
void EndHelperProcess(int status) { _exit(status); }

}  // namespace plat
