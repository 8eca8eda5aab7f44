// The naming core against a plain model: entries added in batches and
// killed at random, every live one looked up by its DOS name and its host
// name after each step. Small directories keep the name indexes' tables
// small, so entries removed near the end of a table, with the names after
// them wrapped round to its start, are met many times.
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/naming.h"

namespace {

// A fixed sequence, the same on every run and every host.
uint32_t Next(uint64_t* state) {
    *state = *state * 6364136223846793005ull + 1442695040888963407ull;
    return uint32_t(*state >> 33);
}

// Long names with one start (all get aliases of one stem), 8.3 names that
// stand as they are, and names whose 8.3 form is taken.
std::string HostName(uint64_t* state, int serial) {
    switch (Next(state) % 3) {
        case 0: return "Long File Name " + std::to_string(serial) + ".exe";
        case 1: return "F" + std::to_string(serial) + ".EXE";
        default: return "f" + std::to_string(serial % 50) + "." + std::to_string(serial);
    }
}

// Every live entry is found by its DOS name and its host name, and no two
// live entries show the same DOS name.
void CheckLive(const plat::Names& names, const std::vector<bool>& live) {
    std::map<std::string, uint32_t> shown;
    for (uint32_t i = 0; i < live.size(); i++) {
        if (!live[i]) continue;
        const plat::EntryName& e = names.entries[i];
        ASSERT_TRUE(shown.emplace(e.dos, i).second) << "two entries show " << e.dos;
        ASSERT_EQ(plat::FindName(names, e.dos), i) << e.dos;
        ASSERT_EQ(plat::FindHost(names, e.host), i) << e.host;
    }
}

TEST(Naming, EntriesAddedAndKilledAtRandomAreFoundByEveryName) {
    uint64_t state = 1998;
    int serial = 0;
    for (int round = 0; round < 40; round++) {
        SCOPED_TRACE("round " + std::to_string(round));
        plat::Names names;
        std::vector<bool> live;
        for (int step = 0; step < 60; step++) {
            std::vector<plat::NewName> fresh(1 + Next(&state) % 6);
            for (plat::NewName& n : fresh) n.host = HostName(&state, serial++);
            plat::AddNames(names, fresh);
            live.resize(names.entries.size(), true);
            ASSERT_NO_FATAL_FAILURE(CheckLive(names, live));
            // Kill about as many as were added, so the directory stays small.
            for (size_t k = Next(&state) % (fresh.size() + 1); k > 0; k--) {
                uint32_t i = Next(&state) % uint32_t(live.size());
                if (!live[i]) continue;
                plat::KillName(names, i);
                live[i] = false;
            }
            ASSERT_NO_FATAL_FAILURE(CheckLive(names, live));
        }
    }
}

}  // namespace
