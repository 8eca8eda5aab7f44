/*
 * Turns the nonzero success of Win32's CloseHandle into DOS's 0.
 */
#include "platform/win32/host.h"
#include "platform/win32/tree.h"

namespace tree {

int16_t Close(const plat::Handle& h) { return host::sys.CloseHandle(HANDLE(h.fd)) ? 0 : -1; }

}  // namespace tree
