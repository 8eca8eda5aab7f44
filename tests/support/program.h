// The program under test. The end-to-end tests run the Linux build; given
// VIRAZAP_EXE (a virazap.exe of the Windows build) they run that under Wine
// instead, on the same trees: Wine's drive Z: is the host's root, so the
// same relative and absolute paths reach the same files.
#pragma once
#include <string>
#include <vector>

#include "support/fsutil.h"

namespace testprog {

// The Windows build named by VIRAZAP_EXE, or "".
std::string WindowsBuild();

// Runs a Windows program (argv[0] an .exe) under Wine, in one Wine prefix
// for the whole test process: the caller's WINEPREFIX when set, else a
// temporary one. Output as the program wrote it.
testfs::RunResult RunUnderWine(const std::vector<std::string>& argv, const std::string& cwd = "",
                               const std::vector<std::string>& env = {});

// The Linux build, and the Windows build under Wine with its transcript's
// carriage returns removed unless asked to keep them.
testfs::RunResult Linux(const std::vector<std::string>& args, const std::string& cwd = "",
                        const std::vector<std::string>& env = {});
testfs::RunResult Windows(const std::vector<std::string>& args, const std::string& cwd = "",
                          bool keep_cr = false);
// The program under test: Windows when VIRAZAP_EXE is set, else Linux.
testfs::RunResult Virazap(const std::vector<std::string>& args, const std::string& cwd = "");
// The program under test with input on standard input, standard error
// captured too (carriage returns removed under Wine).
testfs::RunResult VirazapWithInput(const std::vector<std::string>& args, const std::string& input,
                                   const std::string& cwd = "");
// The same as the start of a shell command line, quoted, for a terminal.
std::string ShellCommand();

}  // namespace testprog

// In a test body that only holds for the Linux build: skips under Wine.
#define LINUX_BUILD_ONLY(why)                                                  \
    do {                                                                       \
        if (!testprog::WindowsBuild().empty()) GTEST_SKIP() << "Linux build only: " << (why); \
    } while (0)
