// Outermost containers and image drives are read in helper processes, so
// that the libraries which parse their untrusted bytes never run in the
// process that owns the run's totals, transcript and report.
#include "driver/display.h"
#include "platform/dos.h"
#include "walk/walk.h"

int16_t StartHelper() {
    int16_t Started = dos::_dos_helper(ContainerMemory, ContainerSeconds);
    if (Started == 0) dos::_dos_lookinside(1);
    return Started;
}

void EndHelper() {
    HandBackScanState();
    dos::_dos_helperdone();
}

void FollowHelper(const char* Name) {
    uint8_t Kind;
    const char* Data;
    size_t Len;
    int16_t Got;
    while ((Got = dos::_dos_helpernext(&Kind, &Data, &Len)) == 1) TakeHandedBack(Kind, Data, Len);
    if (Got < 0) DisplayHelperFailed(Name);
}
