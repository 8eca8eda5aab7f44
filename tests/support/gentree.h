// Generated trees of many files, for the speed measurements in bench/ and
// for the tests that compare whole runs over a realistic tree: a few levels
// of directories of about 40 entries each, 8.3 and long names, 40% PE32
// programs written by our own image writer, one PE file in `infectEvery`
// synthetically infected (both strains, repairable and too short to
// repair), the rest text, MZ-only, empty and short files. The same options
// always give the same tree.
#pragma once
#include <cstdint>
#include <string>

namespace testtree {

struct TreeOptions {
    uint32_t files = 100000;
    uint32_t perDirectory = 40;
    uint32_t infectEvery = 1000;  // of the PE files; 0: none infected
    uint32_t seed = 1;
    // Every infected file also gets a second name (a hard link) in another
    // directory, so a run can meet a file it has just repaired again.
    bool linkInfected = false;
    // Every directory right under the root: a walk holds the fewest
    // directories open at once.
    bool flat = false;
};

struct TreeReport {
    uint32_t files = 0;        // names written, links included
    uint32_t directories = 0;  // below the root
    uint32_t pe = 0;
    uint32_t infected = 0;     // distinct infected files
    uint32_t quarantined = 0;  // of those, the ones too short to repair
};

// Writes the tree under root (created if missing). False, with *why, when
// something could not be written.
bool WriteTree(const std::string& root, const TreeOptions& o, TreeReport* report,
               std::string* why);

// One directory holding `longNames` long names ("long file name number
// 00001.txt") and `shortNames` 8.3 names, small text files all.
bool WriteFlatDirectory(const std::string& dir, uint32_t longNames, uint32_t shortNames,
                        std::string* why);

}  // namespace testtree
