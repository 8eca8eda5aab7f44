// Outside a fuzz build, a target's executable replays saved inputs: each
// file named, and each file of each directory named, in name order. A
// directory that does not exist is passed over (regressions/<what>/ appears
// with the first crash found).
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

static std::vector<uint8_t> Slurp(const std::string& path) {
    std::vector<uint8_t> b;
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return b;
    uint8_t chunk[65536];
    for (size_t n; (n = fread(chunk, 1, sizeof chunk, f)) > 0;) b.insert(b.end(), chunk, chunk + n);
    fclose(f);
    return b;
}

static std::vector<std::string> Inputs(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return {};
    if (!S_ISDIR(st.st_mode)) return {path};
    std::vector<std::string> files;
    if (DIR* d = opendir(path.c_str())) {
        while (struct dirent* e = readdir(d)) {
            std::string p = path + "/" + e->d_name;
            if (e->d_name[0] != '.' && stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode))
                files.push_back(p);
        }
        closedir(d);
    }
    std::sort(files.begin(), files.end());
    return files;
}

int main(int argc, char** argv) {
    size_t runs = 0;
    for (int i = 1; i < argc; i++) {
        for (const std::string& f : Inputs(argv[i])) {
            std::vector<uint8_t> b = Slurp(f);
            fprintf(stderr, "%s\n", f.c_str());
            LLVMFuzzerTestOneInput(b.data(), b.size());
            runs++;
        }
    }
    printf("%zu inputs replayed\n", runs);
    return 0;
}
