// README's recipe for scanning an archive with GNU parallel, run as README
// gives it on trees of our own, two jobs at a time.
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/fsutil.h"
#include "support/infect.h"
#include "support/peimage.h"

namespace {

// The code block that follows the line beginning with `title` in README.md.
std::string ReadmeBlock(const std::string& title) {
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

std::string Replaced(std::string text, const std::string& what, const std::string& with) {
    for (size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += with.size())
        text.replace(at, what.size(), with);
    return text;
}

std::string Dirname(const std::string& path) { return path.substr(0, path.rfind('/')); }

TEST(Recipe, ParallelRunsCombineTheirStatusesAndKeepEachTranscript) {
    REQUIRE_TOOL("parallel");
    std::string recipe = ReadmeBlock("Scan an archive too large for one run");
    ASSERT_NE(recipe.find("/mnt/archive"), std::string::npos) << recipe;
    testfs::TempDir tmp;
    std::string demo = tmp.path + "/demo";
    ASSERT_EQ(testfs::Run({VIRAZAP_DEMO, demo}).status, 0);
    std::vector<uint8_t> clean = testpe::Build(testpe::SmallProgram());
    testfs::MakeDirs(tmp.path + "/clean/ONE");
    testfs::MakeDirs(tmp.path + "/clean/TWO");
    testfs::WriteFile(tmp.path + "/clean/ONE/A.EXE", clean);
    testfs::WriteFile(tmp.path + "/clean/TWO/B.EXE", clean);
    // One directory too deep for a mask: walked through a substituted drive.
    testfs::MakeDirs(tmp.path + "/deep/ONE");
    testfs::MakeDirs(tmp.path + "/deep/TWO/AAAAAAAA/BBBBBBBB/CCCCCCCC/DDDDDDDD/EEEEEEEE/FFFFFFFF");
    struct Case {
        std::string archive;
        int status;
        std::vector<std::string> dirs;
    } cases[] = {
        {demo, 1, {"GAMES", "TOOLS", "Program Files"}},
        {tmp.path + "/deep", 0, {"ONE", "TWO"}},
        {tmp.path + "/clean", 0, {"ONE", "TWO"}},
    };
    for (const Case& c : cases) {
        std::string work = c.archive + ".scan";
        testfs::MakeDirs(work);
        testfs::RunResult r = testfs::Run({"bash", "-c", Replaced(recipe, "/mnt/archive", c.archive)},
                                          work,
                                          {"PARALLEL=--jobs 2", "PATH=" + Dirname(VIRAZAP_BIN) + ":" + getenv("PATH")});
        EXPECT_EQ(r.status, c.status) << c.archive;
        // Each transcript is what a run of its own would have written.
        for (const std::string& dir : c.dirs) {
            std::vector<uint8_t> log = testfs::ReadFile(work + "/scans/" + dir + ".log");
            testfs::RunResult alone = testfs::Run({VIRAZAP_BIN, c.archive + "/" + dir});
            EXPECT_EQ(std::string(log.begin(), log.end()), alone.out) << dir;
        }
    }
}

}  // namespace
