// README's first blocks run as a newcomer pastes them, in a copy of the
// source tree: the install block (apt-get, as root without sudo), then the
// demo, which builds and shows what the tool is for.
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "support/fsutil.h"
#include "support/readme.h"

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool SANITIZED = true;
#else
constexpr bool SANITIZED = false;
#endif

TEST(Readme, TheInstallAndDemoBlocksRunAsPasted) {
    // apt-get and a whole build of a copy: CI's machine is there for it.
    if (!testfs::InCI()) GTEST_SKIP() << "runs apt-get and a whole build of a copy of the tree: CI only (CI=true)";
    if (SANITIZED) GTEST_SKIP() << "the blocks build a plain copy: the normal build's suite runs them";
    if (geteuid() != 0) GTEST_SKIP() << "the install block's apt-get needs root: CI runs as root";
    std::string install = testreadme::Block("`SUDO` is empty for root");
    std::string demo = testreadme::Block("Run the demo");
    ASSERT_NE(install.find("apt-get install"), std::string::npos) << install;
    ASSERT_NE(install.find("dpkg-dev"), std::string::npos) << install;
    ASSERT_NE(demo.find("./demo.sh"), std::string::npos) << demo;
    testfs::TempDir tmp;
    std::string src = tmp.path + "/src";
    testfs::MakeDirs(src);
    // The tree as a fresh clone has it: no build directory, no repository.
    testfs::RunResult copy = testfs::Run(
        {"/bin/sh", "-c",
         "tar -C \"$0\" --exclude='./build*' --exclude=./.git -cf - . | tar -C \"$1\" -xf -",
         std::string(VIRAZAP_TEST_DIR) + "/..", src});
    ASSERT_EQ(copy.status, 0);
    // The packages are there already (.ci/run installed them): none is
    // upgraded under the other tests' feet.
    testfs::WriteText(tmp.path + "/apt.conf", "APT::Get::Upgrade \"false\";\n");
    testfs::RunResult r =
        testfs::Run({"/bin/bash", "-c", install + " 2>&1"}, src, {"APT_CONFIG=" + tmp.path + "/apt.conf"});
    EXPECT_EQ(r.status, 0) << r.out;
    r = testfs::Run({"/bin/bash", "-c", demo + " 2>&1"}, src);
    ASSERT_EQ(r.status, 0) << r.out;
    // The loose programs, the ZIP's member and the floppy image's, found;
    // then repaired, one given its quarantine name.
    for (const char* row : {"Scanning : BUILD/DEMO\\DOWNLOAD\\SHAREWAR.ZIP\\GAMES\\PINBALL.EXE\n"
                            "Found strain of W95.CIH1.x !\n",
                            "Scanning : BUILD/DEMO\\DISKS\\FLOPPY.IMG\\VOL1\\INSTALL.EXE\n"
                            "Found strain of W95.CIHRemix !\n",
                            "Scanning : BUILD/DEMO\\TOOLS\\CALC.EXE\nFound strain of W95.CIH1.x !\n",
                            "6 files were found infected.\n", "(exit status 1: 1 means a strain was found)",
                            "Found strain of W95.CIH1.x !   Renamed to SETUP.VXE\n",
                            "Scanning : BUILD/DEMO-REPAIR\\DISKS\\FLOPPY.IMG\\VOL1\\INSTALL.EXE\n"
                            "Found strain of W95.CIHRemix !   Removed\n",
                            "4 files were cleaned.\n"})
        EXPECT_NE(r.out.find(row), std::string::npos) << row << "\nis not in\n" << r.out;
}

}  // namespace
