// Quarantine renaming of an infected file that cannot be repaired: the
// first letter of its extension becomes V, or ".vir" is appended.
#include <cstring>

#include "driver/display.h"
#include "platform/dos.h"
#include "repair/repair.h"

void ChangeFileName(const char* fpath) {
    // A name from the walk has at most 79 characters; ".vir" needs 4 more.
    char temp[dos::MAXPATH + 4];
    if (strlen(fpath) >= size_t(dos::MAXPATH)) {
        RepairFailed = 1;  // the file stays where it is, under its infected name
        return;
    }
    strcpy(temp, fpath);
    dos::strupr(temp);

    // The dot must lie in the last component; "/" separates as "\" does.
    char* ch1 = strrchr(temp, '.');
    if (ch1 && !strchr(ch1, '\\') && !strchr(ch1, '/')) {
        if (ch1[1] == 'V') return;  // already a quarantine name
        if (ch1[1] == '\0')
            strcpy(ch1, ".vir");  // "NAME." is "NAME" to DOS
        else
            ch1[1] = 'V';
    } else {
        strcat(temp, ".vir");
    }

    // Never deletes nor replaces: when the name is taken the file keeps its
    // own, and the other file is left exactly as it was. An infected file
    // that could not be put out of the way is a repair that did not happen.
    dos::setcbrk(0);
    dos::_chmod(fpath, 1, dos::FA_ARCH);
    if (dos::rename(fpath, temp) == 0)
        dos::_chmod(temp, 1, dos::FA_ARCH);
    else
        RepairFailed = 1;
    dos::setcbrk(1);
}
