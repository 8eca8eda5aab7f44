// The program in a real terminal (tmux, 80 x 25): what the screen and its
// scrollback show must be what the transcript of the same run says.
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/fsutil.h"
#include "support/infect.h"
#include "support/peimage.h"
#include "support/program.h"

namespace {

std::vector<uint8_t> Program(bool infected) {
    std::vector<uint8_t> image = testpe::Build(testpe::SmallProgram());
    if (infected) {
        testinfect::InfectOptions o;
        o.fragments = {{64}};
        std::string why;
        EXPECT_TRUE(testinfect::Infect(image, o, &why)) << why;
    }
    return image;
}

std::string Trimmed(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
}

struct Tmux {
    std::string socket;
    std::string Cmd(const std::string& args) { return "tmux -S '" + socket + "' " + args; }
    std::string Out(const std::string& args) {
        return testfs::Run({"sh", "-c", Cmd(args) + " 2>/dev/null"}).out;
    }
    // Runs a shell command in a new 80 x 25 pane.
    bool Start(const std::string& command) {
        return system(Cmd("-f /dev/null new-session -d -x 80 -y 25 \"" + command + "\"").c_str()) == 0;
    }
    // What capture-pane (with these arguments) shows once it holds text, or
    // after about ten seconds.
    std::string WaitFor(const std::string& text, const std::string& capture = "") {
        std::string screen;
        for (int i = 0; i < 500 && screen.find(text) == std::string::npos; i++) {
            usleep(20000);
            screen = Out("capture-pane -p " + capture);
        }
        return screen;
    }
    ~Tmux() { Out("kill-server"); }
};

// What the program writes to a pseudo-terminal of 80 x 25 with TERM as
// given (null: unset), the terminal's carriage returns taken out.
std::string InPty(const std::string& dir, const char* term) {
    struct winsize size = {25, 80, 0, 0};
    int master = -1;
    pid_t pid = forkpty(&master, nullptr, nullptr, &size);
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0) _exit(127);
        if (term) setenv("TERM", term, 1);
        else unsetenv("TERM");
        execl(VIRAZAP_BIN, VIRAZAP_BIN, "TREE", static_cast<char*>(nullptr));
        _exit(127);
    }
    std::string out;
    if (pid < 0) return out;
    char buf[4096];
    ssize_t n;
    while ((n = read(master, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0) out.append(buf, size_t(n));
    close(master);
    waitpid(pid, nullptr, 0);
    std::string text;
    for (char c : out)
        if (c != '\r') text += c;
    return text;
}

// A terminal that cannot take cursor moves gets what a pipe gets.
TEST(Terminal, ADumbTerminalGetsTheTranscript) {
    testfs::TempDir tmp;
    testfs::MakeDirs(tmp.path + "/TREE");
    testfs::WriteFile(tmp.path + "/TREE/AAAAAAAA.EXE", Program(false));
    testfs::WriteFile(tmp.path + "/TREE/B.EXE", Program(true));
    testfs::RunResult piped = testfs::Run({VIRAZAP_BIN, "TREE"}, tmp.path);
    for (const char* term : {static_cast<const char*>(nullptr), "", "dumb"})
        EXPECT_EQ(InPty(tmp.path, term), piped.out) << (term ? term : "unset");
    EXPECT_NE(InPty(tmp.path, "xterm").find("\033["), std::string::npos) << "a real terminal is drawn on";
}

TEST(Terminal, ScreenAndScrollbackShowWhatTheTranscriptSays) {
    REQUIRE_TOOL("tmux");
    testfs::TempDir tmp;
    // A long name first, so a shorter one drawn over it must clear it; then
    // enough finds to scroll the 25 rows.
    for (const char* tree : {"/PIPE", "/TTY"}) {
        testfs::MakeDirs(tmp.path + tree + "/SUB");
        testfs::WriteFile(tmp.path + tree + "/AAAAAAAA.EXE", Program(false));
        for (int i = 0; i < 12; i++)
            testfs::WriteFile(tmp.path + tree + "/SUB/B" + std::to_string(i) + ".EXE", Program(true));
    }
    testfs::RunResult piped = testprog::Virazap({"PIPE", "/REPAIR"}, tmp.path);
    ASSERT_EQ(piped.status, 1);

    Tmux t{tmp.path + "/tmux.sock"};
    std::string run = std::string("cd '") + tmp.path + "' && " + testprog::ShellCommand() +
                      " TTY /REPAIR; echo EXIT=\\$?; sleep 60";
    ASSERT_TRUE(t.Start(run));
    std::string screen = t.WaitFor("EXIT=", "-J -S -100");
    ASSERT_NE(screen.find("EXIT=1"), std::string::npos) << screen;
    std::string expected = piped.out;
    for (size_t at; (at = expected.find("PIPE")) != std::string::npos;) expected.replace(at, 4, "TTY");
    EXPECT_EQ(Trimmed(screen), Trimmed(expected) + "\nEXIT=1");
    EXPECT_EQ(Trimmed(t.Out("display -p '#{cursor_flag}'")), "1") << "the cursor is shown again";
}

// SIGTERM (as SIGINT or SIGHUP) ends the run at once, leaving the cursor
// shown and the shell's next line on a row of its own.
TEST(Terminal, AnInterruptedRunShowsTheCursorAgain) {
    REQUIRE_TOOL("tmux");
    testfs::TempDir tmp;
    // Enough files that the run is still going when the signal comes.
    for (int d = 0; d < 100; d++) {
        std::string dir = tmp.path + "/BIG/D" + std::to_string(d);
        testfs::MakeDirs(dir);
        for (int f = 0; f < 300; f++) testfs::WriteText(dir + "/F" + std::to_string(f) + ".TXT", "text");
    }
    Tmux t{tmp.path + "/tmux.sock"};
    std::string run = std::string("cd '") + tmp.path + "' && { '" + VIRAZAP_BIN +
                      "' BIG & echo PID=\\$!; wait \\$!; echo EXIT=\\$?; }; sleep 60";
    ASSERT_TRUE(t.Start(run));
    std::string screen = t.WaitFor("Scanning : BIG");
    size_t at = screen.find("PID=");
    ASSERT_NE(at, std::string::npos) << screen;
    std::string pid = screen.substr(at + 4, screen.find('\n', at) - at - 4);
    EXPECT_EQ(t.Out("display -p '#{cursor_flag}'"), "0\n") << "hidden while the walk runs";
    ASSERT_EQ(kill(std::stoi(pid), SIGTERM), 0);
    screen = t.WaitFor("EXIT=");
    EXPECT_NE(screen.find("\nEXIT=143"), std::string::npos) << screen;
    EXPECT_EQ(screen.find("End of Scan"), std::string::npos) << "the run was cut short";
    EXPECT_EQ(t.Out("display -p '#{cursor_flag}'"), "1\n");
}

// Ctrl-C in a Windows console ends the run at the next DOS call, with the
// cursor shown again. Windows reports a program ended so as
// STATUS_CONTROL_C_EXIT (0xC000013A), of which the shell sees the low byte.
TEST(Terminal, CtrlCEndsAWindowsRunAtOnce) {
    if (testprog::WindowsBuild().empty()) GTEST_SKIP() << "VIRAZAP_EXE names no Windows build";
    REQUIRE_TOOL("tmux");
    REQUIRE_TOOL("wine");
    testfs::TempDir tmp;
    for (int d = 0; d < 40; d++) {
        std::string dir = tmp.path + "/BIG/D" + std::to_string(d);
        testfs::MakeDirs(dir);
        for (int f = 0; f < 200; f++) testfs::WriteText(dir + "/F" + std::to_string(f) + ".TXT", "text");
    }
    Tmux t{tmp.path + "/tmux.sock"};
    std::string run = std::string("cd '") + tmp.path + "' && " + testprog::ShellCommand() +
                      " BIG; echo EXIT=\\$?; sleep 60";
    ASSERT_TRUE(t.Start(run));
    t.WaitFor("Scanning : BIG");
    t.Out("send-keys C-c");
    std::string screen = t.WaitFor("EXIT=");
    EXPECT_NE(screen.find("\nEXIT=58"), std::string::npos) << screen;
    EXPECT_EQ(screen.find("End of Scan"), std::string::npos) << "the run was cut short";
    EXPECT_EQ(t.Out("display -p '#{cursor_flag}'"), "1\n");
}

}  // namespace
