// --help and the manual against the option table: every option the program
// takes is on a line of --help and in the manual's OPTIONS, and every
// variable of the environment it reads in both.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "driver/options.h"
#include "support/program.h"

namespace {

const char kUsage[] =
    "\n\tUsage : VIRAZAP <Path> [/repair] [/archives]\n\n"
    "\tThis utility detects and removes W95.CIH1.x and W95.CIHRemix\n"
    "\tvirus in your system. Boot with a clean DOS bootable\n"
    "\tdisk and use this program to remove the viruses.\n\n";

std::string Lower(std::string s) {
    for (char& c : s) c = char(tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string Source(const std::string& rel) {
    std::ifstream in(std::string(VIRAZAP_TEST_DIR) + "/../" + rel, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::stringstream s(text);
    for (std::string line; std::getline(s, line);) lines.push_back(line);
    return lines;
}

// An option as --help and the manual write it: "--report=FILE".
std::string Form(const Option& o) { return std::string(o.Name) + (o.Argument ? o.Argument : ""); }

// Names are matched as the program matches them: a "/" option in any case.
std::string Key(const std::string& form) { return form[0] == '/' ? Lower(form) : form; }

// The names of a help line ("  /?, -h, --help    show ..."), by Key.
std::set<std::string> NamesOfHelpLine(const std::string& line) {
    std::set<std::string> names;
    if (line.size() < 3 || line.compare(0, 2, "  ") != 0 || line[2] == ' ') return names;
    std::string head = line.substr(2, line.find("  ", 2) - 2);
    std::stringstream s(head);
    for (std::string name; std::getline(s, name, ',');) {
        size_t from = name.find_first_not_of(' ');
        if (from != std::string::npos) names.insert(Key(name.substr(from)));
    }
    return names;
}

// The variables the program's own sources read with getenv, and the
// drive mappings, read through a name made for the letter.
std::set<std::string> VariablesRead() {
    std::set<std::string> names = {"VIRAZAP_DRIVE_"};
    const std::string call = "getenv(\"";
    for (const char* dir : {"driver", "walk", "detect", "repair", "pefile", "platform"})
        for (const auto& e :
             std::filesystem::recursive_directory_iterator(std::string(VIRAZAP_TEST_DIR) + "/../" + dir)) {
            if (!e.is_regular_file()) continue;
            std::ifstream in(e.path(), std::ios::binary);
            std::stringstream s;
            s << in.rdbuf();
            std::string text = s.str();
            for (size_t at = text.find(call); at != std::string::npos; at = text.find(call, at + 1)) {
                size_t from = at + call.size(), to = text.find('"', from);
                if (to != std::string::npos) names.insert(text.substr(from, to - from));
            }
        }
    return names;
}

// The manual's section NAME as plain text: escapes of roff taken out.
std::string ManualSection(const std::string& name) {
    std::string page = Source("doc/virazap.1");
    size_t from = page.find("\n.SH " + name + "\n");
    EXPECT_NE(from, std::string::npos) << name;
    if (from == std::string::npos) return "";
    size_t to = page.find("\n.SH ", from + 1);
    std::string text = page.substr(from, to == std::string::npos ? std::string::npos : to - from);
    for (const char* escape : {"\\fI", "\\fB", "\\fP", "\\fR", "\\&"})
        for (size_t at; (at = text.find(escape)) != std::string::npos;) text.erase(at, strlen(escape));
    for (size_t at; (at = text.find("\\-")) != std::string::npos;) text.erase(at, 1);
    return text;
}

// The names an item of a section of the manual begins with (the line after
// ".TP"), by Key: ".BR /? \", \" \\-h" is /?, -h.
std::set<std::string> ManualItemNames(const std::string& section) {
    std::set<std::string> names;
    std::vector<std::string> lines = Lines(ManualSection(section));
    for (size_t i = 0; i + 1 < lines.size(); i++) {
        if (lines[i] != ".TP") continue;
        std::string item = lines[i + 1];
        item = item.substr(item.find(' ') + 1);  // the macro
        std::string joined;
        for (char c : item)
            if (c != ' ' && c != '"') joined += c;
        std::stringstream s(joined);
        for (std::string name; std::getline(s, name, ',');) names.insert(Key(name));
    }
    return names;
}

const char* const kStatuses[] = {"0", "1", "2", "129", "130", "141", "143"};

TEST(Help, ShowsTheUsageThenEveryOptionTheEnvironmentAndTheExitStatuses) {
    testfs::RunResult r = testprog::VirazapWithInput({"--help"}, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    size_t usage = r.out.find(kUsage);
    ASSERT_NE(usage, std::string::npos) << r.out;
    std::string after = r.out.substr(usage + strlen(kUsage));
    std::vector<std::string> lines = Lines(after);
    for (const std::string& line : lines) EXPECT_LE(line.size(), 79u) << "past the screen's width: " << line;

    // One line per option, its names those of a run of entries that set
    // one thing, each with its value's form; its text is the first entry's.
    for (size_t i = 0; i < OptionCount; i++) {
        const Option& o = OptionTable[i];
        size_t first = i;
        while (!OptionTable[first].Help) first--;
        int found = 0;
        for (const std::string& line : lines)
            if (NamesOfHelpLine(line).count(Key(Form(o))) &&
                line.find(OptionTable[first].Help) != std::string::npos)
                found++;
        EXPECT_EQ(found, 1) << Form(o) << " in\n" << after;
    }
    for (const std::string& name : VariablesRead()) EXPECT_NE(after.find("\n  " + name), std::string::npos) << name;
    for (const char* status : kStatuses) {
        int found = 0;
        for (const std::string& line : lines) found += int(NamesOfHelpLine(line).count(status));
        EXPECT_EQ(found, 1) << status;
    }
    EXPECT_NE(after.find("See virazap(1)"), std::string::npos);
}

TEST(Help, TheManualDescribesEveryOptionAndVariable) {
    std::set<std::string> items = ManualItemNames("OPTIONS");
    for (size_t i = 0; i < OptionCount; i++)
        EXPECT_TRUE(items.count(Key(Form(OptionTable[i])))) << Form(OptionTable[i]) << " is no item of OPTIONS";
    std::string environment = ManualSection("ENVIRONMENT");
    for (const std::string& name : VariablesRead()) {
        bool item = false;
        for (const char* macro : {"\n.B ", "\n.BI ", "\n.BR "})
            item = item || environment.find(macro + name) != std::string::npos;
        EXPECT_TRUE(item) << name << " is no item of ENVIRONMENT";
    }
    std::set<std::string> statuses = ManualItemNames("EXIT STATUS");
    for (const char* status : kStatuses) EXPECT_TRUE(statuses.count(status)) << status << " is not in EXIT STATUS";
}

}  // namespace
