// fnsplit and fnmerge, which every host shares: tables of paths and pieces.
#include <gtest/gtest.h>

#include "platform/dos.h"

namespace {

// Blanks before the drive are skipped, both slash kinds end the directory, and overlong pieces are
// cut rather than refused: VERYLONGNAME.EXTENSION comes back as VERYLONG and .EXT.
TEST(PathPieces, FnsplitCutsAndFlagsEachPiece) {
    struct Case {
        const char* path;
        // Compared as a whole, so a flag too many fails as well. A lone final dot counts as an
        // extension ("ABC."), while ".." is a file name with no extension.
        int16_t flags;
        const char *drive, *dir, *name, *ext;
    } cases[] = {
        {"C:\\DIR\\FOO.EXE", dos::DRIVE | dos::DIRECTORY | dos::FILENAME | dos::EXTENSION, "C:",
         "\\DIR\\", "FOO", ".EXE"},
        {"   C:\\DIR\\*.EXE", dos::DRIVE | dos::DIRECTORY | dos::FILENAME | dos::EXTENSION | dos::WILDCARDS,
         "C:", "\\DIR\\", "*", ".EXE"},
        {"FOO", dos::FILENAME, "", "", "FOO", ""},
        {"\\A\\B\\", dos::DIRECTORY, "", "\\A\\B\\", "", ""},
        {"C:", dos::DRIVE, "C:", "", "", ""},
        {"tree/sub/x.y", dos::DIRECTORY | dos::FILENAME | dos::EXTENSION, "", "tree/sub/", "x", ".y"},
        {"VERYLONGNAME.EXTENSION", dos::FILENAME | dos::EXTENSION, "", "", "VERYLONG", ".EXT"},
        {"ABC.", dos::FILENAME | dos::EXTENSION, "", "", "ABC", "."},
        {"..", dos::FILENAME, "", "", "..", ""},
        {"X:\\0123456789\\0123456789\\0123456789\\0123456789\\0123456789\\0123456789\\ab\\F",
         dos::DRIVE | dos::DIRECTORY | dos::FILENAME, "X:",  // the directory cut to 65
         "\\0123456789\\0123456789\\0123456789\\0123456789\\0123456789\\012345678", "F", ""},
    };
    for (const Case& c : cases) {
        // Left unset on each pass, so a piece the path lacks must be written as an empty string to
        // match.
        char drive[dos::MAXDRIVE], dir[dos::MAXDIR], name[dos::MAXFILE], ext[dos::MAXEXT];
        int16_t flags = dos::fnsplit(c.path, drive, dir, name, ext);
        EXPECT_EQ(flags, c.flags) << c.path;
        EXPECT_STREQ(drive, c.drive) << c.path;
        EXPECT_STREQ(dir, c.dir) << c.path;
        EXPECT_STREQ(name, c.name) << c.path;
        EXPECT_STREQ(ext, c.ext) << c.path;
    }
}

// A backslash is added only after a directory that ends in neither slash: "\DIR" gains one,
// "tree/" does not. A missing colon or extension dot is supplied, so "D" gives "D:" and "EXE"
// gives ".EXE".
TEST(PathPieces, FnmergeJoinsWithOneSeparator) {
    struct Case {
        const char *drive, *dir, *name, *ext, *path;
    } cases[] = {
        {"C:", "\\DIR", "FOO", ".EXE", "C:\\DIR\\FOO.EXE"},
        {"C:", "\\DIR\\", "*", ".*", "C:\\DIR\\*.*"},
        {"", "tree/", "*", ".*", "tree/*.*"},
        {"", "", "FOO", "EXE", "FOO.EXE"},
        {"D", "", "", "", "D:"},
        {"", "", "", "", ""},
    };
    for (const Case& c : cases) {
        // Unset too: with four empty pieces fnmerge must still write the ending NUL.
        char path[dos::MAXMERGE];
        dos::fnmerge(path, c.drive, c.dir, c.name, c.ext);
        EXPECT_STREQ(path, c.path);
    }
}

}  // namespace
