// Outermost containers and image drives are read in helper processes, so
// that the libraries which parse their untrusted bytes never run in the
// process that owns the run's totals, transcript and report.
#include <cstring>
#include <string>

#include "driver/display.h"
#include "platform/dos.h"
#include "walk/walk.h"

int16_t StartHelper() {
    int16_t Started = dos::_dos_helper(ContainerMemory, ContainerSeconds);
    if (Started == 0) dos::_dos_breakasked(0);  // a helper ends at once; the run writes the last records
    return Started;
}

void EndHelper() {
    HandBackScanState();
    dos::_dos_helperdone();
}

// The kind of the walk's own message: a container's place and name.
static const uint8_t HandedEntering = 3;

void HandBackEntering(int32_t Entry, const char* Name) {
    std::string Bytes(reinterpret_cast<const char*>(&Entry), sizeof Entry);
    Bytes += Name;
    dos::_dos_handback(HandedEntering, Bytes.data(), Bytes.size());
}

int32_t FollowHelper(const char* Name) {
    uint8_t Kind;
    const char* Data;
    size_t Len;
    int16_t Got;
    int32_t Entered = 0;
    std::string EnteredName = Name;
    size_t Substituted = SubstitutionCount();  // the helper's own end with it
    while ((Got = dos::_dos_helpernext(&Kind, &Data, &Len)) == 1) {
        if (Kind != HandedEntering) {
            TakeHandedBack(Kind, Data, Len);
        } else if (Len >= sizeof Entered) {
            memcpy(&Entered, Data, sizeof Entered);
            EnteredName.assign(Data + sizeof Entered, Len - sizeof Entered);
        }
    }
    if (Got < 0) DisplayHelperFailed(EnteredName.c_str());
    SubstitutionsEndAt(Substituted);
    return Entered;
}

void AwaitHelper(int16_t Started, const char* Name) {
    if (Started > 0) {
        FollowHelper(Name);
        return;
    }
    DisplayError(Name, 1);
    ScanFailed = 1;
}
