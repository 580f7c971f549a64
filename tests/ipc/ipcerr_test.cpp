// IPC error posting while the catalog "zipc" cannot be opened: the fixed
// text, the order and the bound of IpcErrorList, errno and the library's
// raise state left as they were.
#include "ipc/ipcerr.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "tests/support/ipc.h"

namespace {

// Points QDIR at a directory without catalogs.
void noCatalogs() {
    const char *b = getenv("RTZ_BINARY_DIR");
    std::string dir = std::string(b != nullptr ? b : RTZ_TEST_BINARY_DIR) + "/tests";
    setEnv("QDIR", dir.c_str());
}

std::string fixedText(int number) {
    return "  Ipc Error: " + std::to_string(number) + ": Could not open message file zipc.zmb!\n";
}

int listLength() {
    int n = 0;
    for (const ErrorObject *e = IpcErrorList; e != nullptr; e = e->next) n++;
    return n;
}

TEST(IpcErrorPost, WithoutCatalogPostsTheFixedText) {
    noCatalogs();
    errno = EDOM;
    IpcErrorPost(1073);
    EXPECT_EQ(errno, EDOM);
    ASSERT_NE(IpcErrorList, nullptr);
    EXPECT_EQ(std::string(znErrGetText(IpcErrorList)), fixedText(1073));
    EXPECT_EQ(znErrGetSeverity(IpcErrorList), znSevError);
    EXPECT_EQ(znErrGetCatalog(IpcErrorList), nullptr);
    EXPECT_EQ(znErrGetNumber(IpcErrorList), 0);
    EXPECT_EQ(IpcErrorList->next, nullptr);
    EXPECT_EQ(IpcCatalogGet(), nullptr);
    // The failed opens left the library's raise state as it was.
    EXPECT_EQ(znErrPending(), nullptr);
    EXPECT_EQ(znErrRaisedClass(), 0);
    EXPECT_EQ(znErrTrapHead(), nullptr);
}

TEST(IpcErrorPost, NewestFirst) {
    noCatalogs();
    IpcErrorPost(1037);
    IpcErrorPost(1038);
    IpcErrorPost(1070);
    ASSERT_EQ(listLength(), 3);
    EXPECT_EQ(std::string(IpcErrorList->text), fixedText(1070));
    EXPECT_EQ(std::string(IpcErrorList->next->text), fixedText(1038));
    EXPECT_EQ(std::string(IpcErrorList->next->next->text), fixedText(1037));
}

TEST(IpcErrorPost, ListKeepsOnlyTheNewestErrors) {
    setEnv("ZN_MEMDBG", "1");  // every block tracked, the error and string pools included
    noCatalogs();
    for (int i = 0; i < IpcErrorListMax + 50; i++) IpcErrorPost(i);
    ASSERT_EQ(listLength(), IpcErrorListMax);
    EXPECT_EQ(std::string(IpcErrorList->text), fixedText(IpcErrorListMax + 49));
    const ErrorObject *last = IpcErrorList;
    while (last->next != nullptr) last = last->next;
    EXPECT_EQ(std::string(last->text), fixedText(50));
    // Once full, more posts cost no memory: the oldest errors are released.
    for (int i = 0; i < IpcErrorListMax; i++) IpcErrorPost(1037);
    TrackerReport before = trackerReport();
    for (int i = 0; i < 3 * IpcErrorListMax; i++) IpcErrorPost(1037);
    TrackerReport after = trackerReport();
    EXPECT_GT(before.byTag["errorObject"], 0);
    EXPECT_EQ(after.current, before.current);
    EXPECT_EQ(after.byTag, before.byTag);
    EXPECT_EQ(listLength(), IpcErrorListMax);
}

TEST(IpcErrorPost, PostsInsideACallersTrapLeaveItAlone) {
    noCatalogs();
    bool completed = znErrTry(
        znErrMaskAll,
        [] {
            IpcErrorPost(1073);
            EXPECT_NE(znErrTrapHead(), nullptr);
        },
        [](int32_t, ErrorObject *) { return znErrAbsorb; });
    EXPECT_TRUE(completed);
    EXPECT_EQ(znErrTrapHead(), nullptr);
    EXPECT_EQ(listLength(), 1);
}

}  // namespace
