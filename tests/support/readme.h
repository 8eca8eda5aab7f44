// README.md's code blocks, which the tests run as a reader would paste them.
#pragma once
#include <fstream>
#include <string>

namespace testreadme {

// The code block that follows the first line beginning with `title` in
// README.md, or "" when there is none.
inline std::string Block(const std::string& title) {
    std::ifstream in(std::string(VIRAZAP_TEST_DIR) + "/../README.md");
    std::string line, block;
    bool want = false, open = false;
    while (std::getline(in, line)) {
        if (!want) {
            want = line.rfind(title, 0) == 0;
            continue;
        }
        if (line.rfind("```", 0) == 0) {
            if (open) return block;
            open = true;
            continue;
        }
        if (open) block += line + "\n";
    }
    return "";
}

}  // namespace testreadme
