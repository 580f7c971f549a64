// IPC error posting with the catalog "zipc" that the build compiles: texts
// and severities from the catalog, a new attempt at every post until it
// opens, one open only, and a message missing from it raised to the caller.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#ifdef _WIN32
#include <direct.h>
#endif

#include "ipc/ipcerr.h"
#include "tests/support/dirs.h"
#include "tests/support/ipc.h"
#include "znlib/msg/znmsg.h"

namespace {

void copyFile(const std::string &from, const std::string &to) {
    std::ifstream in(from, std::ios::binary);
    ASSERT_TRUE(in.good()) << from;
    std::ostringstream bytes;
    bytes << in.rdbuf();
    std::ofstream out(to, std::ios::binary | std::ios::trunc);
    out << bytes.str();
    ASSERT_TRUE(out.good()) << to;
}

// The raw text of a zipc message, bracket included, as the catalog holds it.
std::string rawText(int32_t number) {
    static std::string text;
    znMsgText(
        IpcCatalogGet(), number,
        [](void *, const char *t) -> int32_t {
            text = t;
            return 0;
        },
        nullptr);
    return text;
}

// A search path holding both built catalogs, in a directory named the way
// the build's own path model expects (the build tree's path need not be).
void withCatalogs() {
    std::string dir = scratchDir("ipcerr_");
    copyFile(builtCatalogDir() + "znlib.zmb", dir + "znlib.zmb");
    copyFile(builtCatalogDir() + "zipc.zmb", dir + "zipc.zmb");
    setEnv("QDIR", dir.c_str());
}

std::string fixedText(int number) {
    return "  Ipc Error: " + std::to_string(number) + ": Could not open message file zipc.zmb!\n";
}

TEST(IpcErrorCatalog, PostTakesTextAndSeverityFromTheCatalog) {
    withCatalogs();
    for (int32_t number : {1037, 1038, 1070, 1073}) {
        SCOPED_TRACE(number);
        errno = EDOM;
        IpcErrorPost(number);
        EXPECT_EQ(errno, EDOM);
        ASSERT_NE(IpcCatalogGet(), nullptr);
        ASSERT_NE(IpcErrorList, nullptr);
        EXPECT_STREQ(znErrGetCatalog(IpcErrorList), "zipc");
        EXPECT_EQ(znErrGetNumber(IpcErrorList), number);
        std::string raw = rawText(number);
        ASSERT_EQ(raw.compare(0, 3, "[E]"), 0) << raw;
        EXPECT_EQ(znErrGetSeverity(IpcErrorList), znSevError);
        EXPECT_EQ(std::string(znErrGetText(IpcErrorList)), raw.substr(3));
        EXPECT_EQ(znErrGetRoutine(IpcErrorList), nullptr);
    }
    EXPECT_EQ(znErrGetNumber(IpcErrorList->next), 1070);
    EXPECT_EQ(znErrPending(), nullptr);
}

TEST(IpcErrorCatalog, EveryPostTriesAgainUntilTheCatalogOpens) {
    std::string dir = scratchDir("ipcerr_");
    copyFile(builtCatalogDir() + "znlib.zmb", dir + "znlib.zmb");  // so the failed open can say why
    remove((dir + "zipc.zmb").c_str());
    setEnv("QDIR", dir.c_str());
    errno = ERANGE;
    IpcErrorPost(1073);
    IpcErrorPost(1070);
    EXPECT_EQ(errno, ERANGE);
    EXPECT_EQ(std::string(znErrGetText(IpcErrorList)), fixedText(1070));
    EXPECT_EQ(IpcCatalogGet(), nullptr);
    // The absorbed failures left nothing pending.
    EXPECT_EQ(znErrPending(), nullptr);
    EXPECT_EQ(znErrRaisedClass(), 0);

    copyFile(builtCatalogDir() + "zipc.zmb", dir + "zipc.zmb");
    IpcErrorPost(1038);
    EXPECT_EQ(znErrGetNumber(IpcErrorList), 1038);
    EXPECT_STREQ(znErrGetCatalog(IpcErrorList), "zipc");
    EXPECT_EQ(std::string(znErrGetText(IpcErrorList->next)), fixedText(1070));
    EXPECT_EQ(std::string(znErrGetText(IpcErrorList->next->next)), fixedText(1073));
    EXPECT_EQ(IpcErrorList->next->next->next, nullptr);
}

TEST(IpcErrorCatalog, OpenedOnceAndNotSearchedAgain) {
    std::string dir = scratchDir("ipcerr_");
    withCatalogs();
    IpcErrorPost(1037);
    MessageCatalog *catalog = IpcCatalogGet();
    ASSERT_NE(catalog, nullptr);
    // Without the file and with an empty search path the catalog goes on
    // serving, and it was never opened a second time.
    remove((dir + "zipc.zmb").c_str());
    setEnv("QDIR", (dir + "absent").c_str());
    for (int i = 0; i < 5; i++) IpcErrorPost(1073);
    EXPECT_EQ(IpcCatalogGet(), catalog);
    EXPECT_EQ(catalog->openCount, 1);
    EXPECT_EQ(znErrGetNumber(IpcErrorList), 1073);
    EXPECT_STREQ(znErrGetCatalog(IpcErrorList), "zipc");
}

TEST(IpcErrorCatalog, MessageMissingFromTheCatalogRaisesToTheCaller) {
    withCatalogs();
    IpcErrorPost(1037);
    ErrorObject *before = IpcErrorList;
    int32_t raisedClass = 0;
    bool completed = znErrTry(
        znErrClassResource, [] { IpcErrorPost(9999); },
        [&raisedClass](int32_t cls, ErrorObject *) {
            raisedClass = cls;
            return znErrAbsorb;
        });
    EXPECT_FALSE(completed);
    EXPECT_EQ(raisedClass, (int32_t)znErrClassResource);
    EXPECT_EQ(IpcErrorList, before);
    EXPECT_EQ(IpcErrorList->next, nullptr);
}

TEST(IpcErrorCatalogDeathTest, MessageMissingWithoutATrapEndsTheProcess) {
    withCatalogs();
    EXPECT_EXIT(IpcErrorPost(9999), testing::ExitedWithCode(3), "");
}

}  // namespace
