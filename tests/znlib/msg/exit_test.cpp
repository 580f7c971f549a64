// The catalog registry's clean-ups: with memory debugging on, running every
// recorded clean-up releases what the catalogs, the cache and the version
// patterns hold.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "catalogs.h"
#include "znlib/msg/znerrbuild.h"
#include "znlib/exit/znonexit.h"
#include "znlib/mem/znmem.h"
#include "znlib/msg/znmsg.h"

namespace {

// Collect is a plain function without a context argument, so the lines it gathers have to live
// outside the test.
std::vector<std::string> lines;
void Collect(const char *line) { lines.push_back(line); }

int32_t Ignore(void *, const char *) { return 0; }

TEST(MsgCleanUp, RunningTheCleanupsReleasesEverythingTheCatalogsHold) {
    SetEnv("ZN_MEMDBG", "1");
    SetQdir(BuiltCatalogDir());
    MessageCatalog *lib = znMsgLibCatalog();
    MessageCatalog *ipc = znMsgFileOpen("zipc", "zipc", "1.0", "1.0.0", nullptr);
    znMsgText(ipc, 1037, Ignore, nullptr);
    std::string big(700, 'p');
    // The 700 characters push the shared message buffer past its first 256 bytes, so a grown
    // buffer has to be released as well.
    Generate(lib, 1004, big.c_str());
    ErrorObject *err = znErrBuild(nullptr, lib, 1021, 5, "path");
    znErrFree(err);

    const char *const tags[] = {"znMsgFileOpen", "msgcache-initialize", "lib\\znlib\\zndufsb"};
    auto live = [&](const char *tag) {
        // Each call takes a new report; lines left from an earlier one would still match.
        lines.clear();
        znMemStats(Collect);
        for (const std::string &line : lines) {
            if (line.find(std::string(" ") + tag + ":") != std::string::npos) return true;
        }
        return false;
    };
    // Without this check the test would also pass when memory debugging was off and nothing was
    // ever listed.
    for (const char *tag : tags) EXPECT_TRUE(live(tag)) << tag << " before the clean-ups";
    znOnExitRunAll();
    for (const char *tag : tags) EXPECT_FALSE(live(tag)) << tag << " after the clean-ups";
}

}  // namespace
