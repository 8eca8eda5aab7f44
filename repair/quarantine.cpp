// Quarantine renaming of an infected file that cannot be repaired: the
// first letter of its extension becomes V, or ".vir" is appended.
#include <string>

#include "driver/display.h"
#include "platform/dos.h"
#include "repair/repair.h"

int16_t QuarantineGiven = 0;

namespace {

// The quarantine form of a long name by the rule of the short one, the V in
// the case of the letter it replaces; a leading dot (a hidden name) starts
// no extension. Empty when the name is one already.
std::string LongQuarantineForm(const std::string& name) {
    size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return name + ".vir";
    if (dot + 1 == name.size()) return name.substr(0, dot) + ".vir";
    char first = name[dot + 1];
    if (first == 'V' || first == 'v') return std::string();
    std::string form = name;
    form[dot + 1] = first >= 'a' && first <= 'z' ? 'v' : 'V';
    return form;
}

// On a host tree the quarantine name keeps the file's long name, changed by
// the same rule: the new name in fpath's directory, or empty when the file
// has no long name of its own to keep (an image, a name DOS cannot pass).
std::string KeptLongName(const char* fpath) {
    dos::place where;
    if (dos::realplace(fpath, &where) != 0 || where.contained || where.name.empty()) return std::string();
    const std::string& name = where.name;
    std::string form = LongQuarantineForm(name);
    if (form.empty()) form = name + ".vir";  // a V only in the long name: not yet quarantined
    if (form.find_first_of("\\/") != std::string::npos) return std::string();
    const char* last = fpath;
    for (const char* p = fpath; *p; p++)
        if (*p == '\\' || *p == '/' || (*p == ':' && p == fpath + 1)) last = p + 1;
    // A name of the working directory is given as ".\": a colon in it then
    // reads as no drive.
    std::string dir(fpath, size_t(last - fpath));
    return (dir.empty() ? std::string(".\\") : dir) + form;
}

// The file stays where it is, under its infected name: a repair that did
// not happen, said on the find's row and on a row naming the file.
void QuarantineFailed(const char* fpath) {
    DisplayNotRenamed(fpath);
    RepairFailed = 1;
}

}  // namespace

void ChangeFileName(const char* fpath) {
    // A listed file is named by its host path, which may be of any length:
    // the DOS limit of 80 binds the walk's names, not this one.
    std::string temp(fpath);
    dos::strupr(&temp[0]);

    // The dot must lie in the last component; "/" separates as "\\" does.
    size_t dot = temp.rfind('.');
    if (dot != std::string::npos && temp.find_first_of("\\/", dot) == std::string::npos) {
        if (temp[dot + 1] == 'V') return;  // already a quarantine name
        if (dot + 1 == temp.size())
            temp.replace(dot, 1, ".vir");  // "NAME." is "NAME" to DOS
        else
            temp[dot + 1] = 'V';
    } else {
        temp += ".vir";
    }
    std::string NewName = KeptLongName(fpath);
    if (NewName.empty()) NewName = temp;

    // Never deletes nor replaces: when the name is taken the file keeps its
    // own, and the other file is left exactly as it was. An infected file
    // that could not be put out of the way is a repair that did not happen.
    dos::setcbrk(0);
    dos::_chmod(fpath, 1, dos::FA_ARCH);
    if (dos::rename(fpath, NewName.c_str()) == 0) {
        dos::_chmod(NewName.c_str(), 1, dos::FA_ARCH);
        QuarantineGiven = 1;
        DisplayQuarantined(fpath, NewName.c_str());
    } else {
        QuarantineFailed(fpath);
    }
    dos::setcbrk(1);
}
