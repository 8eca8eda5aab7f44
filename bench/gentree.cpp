// Writes a tree for the measurements: virazap-gentree ROOT [FILES [SEED]],
// or virazap-gentree --flat DIR LONG SHORT for one directory of many names,
// or virazap-gentree --deep DIR LEVELS FILES for a chain of LEVELS
// directories (one-letter names, so DOS paths stay short) each holding a
// small tree of FILES files, or virazap-gentree --per ROOT FILES PER for
// the tree of FILES files with PER in each directory.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "support/gentree.h"

// Writes the tree and says what it holds.
static int WriteAndTell(const char* root, const testtree::TreeOptions& o) {
    std::string why;
    testtree::TreeReport r;
    if (!testtree::WriteTree(root, o, &r, &why)) {
        fprintf(stderr, "virazap-gentree: %s\n", why.c_str());
        return 1;
    }
    printf("%u files (%u PE, %u infected, %u of them too short to repair) in %u directories\n",
           r.files, r.pe, r.infected, r.quarantined, r.directories);
    return 0;
}

int main(int argc, char** argv) {
    std::string why;
    if (argc == 5 && strcmp(argv[1], "--flat") == 0) {
        if (!testtree::WriteFlatDirectory(argv[2], uint32_t(atol(argv[3])), uint32_t(atol(argv[4])), &why)) {
            fprintf(stderr, "virazap-gentree: %s\n", why.c_str());
            return 1;
        }
        return 0;
    }
    if (argc == 5 && strcmp(argv[1], "--deep") == 0) {
        std::string dir = argv[2];
        mkdir(dir.c_str(), 0755);
        for (long level = 1; level <= atol(argv[3]); level++) {
            dir += "/D";
            testtree::TreeOptions o;
            o.files = uint32_t(atol(argv[4]));
            o.seed = uint32_t(level);
            testtree::TreeReport r;
            if (!testtree::WriteTree(dir, o, &r, &why)) {
                fprintf(stderr, "virazap-gentree: %s\n", why.c_str());
                return 1;
            }
        }
        return 0;
    }
    testtree::TreeOptions o;
    if (argc == 5 && strcmp(argv[1], "--per") == 0) {
        o.files = uint32_t(atol(argv[3]));
        o.perDirectory = uint32_t(atol(argv[4]));
        return WriteAndTell(argv[2], o);
    }
    if (argc < 2 || argc > 4) {
        fprintf(stderr, "usage: virazap-gentree ROOT [FILES [SEED]]\n"
                        "       virazap-gentree --flat DIR LONG SHORT\n"
                        "       virazap-gentree --deep DIR LEVELS FILES\n"
                        "       virazap-gentree --per ROOT FILES PER\n");
        return 2;
    }
    if (argc > 2) o.files = uint32_t(atol(argv[2]));
    if (argc > 3) o.seed = uint32_t(atol(argv[3]));
    return WriteAndTell(argv[1], o);
}
