// rtzbridge's journal on real files: what a run leaves is replayed by the
// next in order, what it dealt with goes to the duplicate filter's hook, a
// record cut short by a kill is dropped, the runs are named latest first,
// a file with everything dealt with starts again empty, and one bridge at
// a time holds a journal.
#include "tools/rtzbridge/bridgejournal.h"
#include "tools/rtzbridge/bridgewire.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct TempDir {
    std::string path;
    TempDir() {
        char tmpl[] = "/tmp/rtzbridge-journal.XXXXXX";
        path = mkdtemp(tmpl);
    }
    ~TempDir() { std::system(("rm -rf '" + path + "'").c_str()); }
};

// A run of the bridge on the journal at path: what it replayed and saw.
struct JournalRun {
    BridgeJournal j;
    BridgeQueue replay;
    std::vector<std::string> seen;  // payloads shown to the hook
    bool ok = false;
    char why[512] = "";

    JournalRun(const std::string &path, uint64_t runId) {
        BridgeQueueInit(&replay, 2);  // smaller than some replays: they go beyond it
        ok = BridgeJournalOpen(&j, path.c_str(), runId, &replay, onSeen, this, why, sizeof why);
    }
    ~JournalRun() {
        BridgeJournalClose(&j);
        BridgeQueueClear(&replay);
    }
    static void onSeen(void *context, const BridgeItem *item) {
        static_cast<JournalRun *>(context)->seen.emplace_back(reinterpret_cast<const char *>(item->payload),
                                                              item->length);
    }
    void append(const std::string &text) {
        ASSERT_TRUE(BridgeJournalAppend(&j, "rtz/5", text.data(), static_cast<uint32_t>(text.size())));
    }
    // The topics and payloads replayed, in order ("topic payload").
    std::vector<std::string> replayed() {
        std::vector<std::string> out;
        BridgeItem *item;
        while ((item = BridgeQueuePop(&replay)) != nullptr) {
            out.push_back(std::string(item->topic) + " " +
                          std::string(reinterpret_cast<const char *>(item->payload), item->length));
            BridgeItemFree(item);
        }
        return out;
    }
};

TEST(BridgeJournal, WhatARunLeftComesFirstInOrder) {
    TempDir dir;
    std::string path = dir.path + "/rtzbridge.journal";
    {
        JournalRun first(path, 11);
        ASSERT_TRUE(first.ok) << first.why;
        EXPECT_TRUE(first.replayed().empty());
        for (const char *t : {"m1", "m2", "m3", "m4", "m5"}) first.append(t);
        BridgeJournalTake(&first.j);
        BridgeJournalTake(&first.j);
        EXPECT_EQ(BridgeJournalPending(&first.j), 3u);
    }  // killed here: m3..m5 were never dealt with
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    {
        JournalRun second(path, 22);
        ASSERT_TRUE(second.ok) << second.why;
        EXPECT_EQ(second.replayed(), (std::vector<std::string>{"rtz/5 m3", "rtz/5 m4", "rtz/5 m5"}));
        EXPECT_EQ(second.seen, (std::vector<std::string>{"m1", "m2"}));
        ASSERT_EQ(second.j.runCount, 2);
        EXPECT_EQ(second.j.runs[0], 22u);
        EXPECT_EQ(second.j.runs[1], 11u);
        // The replayed ones dealt with, one more that is not.
        for (int i = 0; i < 3; i++) BridgeJournalTake(&second.j);
        second.append("m6");
    }
    JournalRun third(path, 33);
    ASSERT_TRUE(third.ok) << third.why;
    EXPECT_EQ(third.replayed(), (std::vector<std::string>{"rtz/5 m6"}));
    EXPECT_EQ(third.seen.size(), 5u);
    ASSERT_EQ(third.j.runCount, 3);
    EXPECT_EQ(third.j.runs[2], 11u);
}

TEST(BridgeJournal, ARecordCutShortIsDropped) {
    TempDir dir;
    std::string path = dir.path + "/rtzbridge.journal";
    off_t whole = 0;
    {
        JournalRun run(path, 1);
        ASSERT_TRUE(run.ok) << run.why;
        run.append("kept");
        whole = static_cast<off_t>(run.j.size);
        run.append("cut short by a kill");
    }
    // A kill in the middle of the second write: some of its bytes made it.
    ASSERT_EQ(truncate(path.c_str(), whole + 12), 0);
    {
        JournalRun next(path, 2);
        ASSERT_TRUE(next.ok) << next.why;
        EXPECT_EQ(next.replayed(), (std::vector<std::string>{"rtz/5 kept"}));
        next.append("after");  // written where the cut record began
    }
    JournalRun last(path, 3);
    EXPECT_EQ(last.replayed(), (std::vector<std::string>{"rtz/5 kept", "rtz/5 after"}));
}

TEST(BridgeJournal, RunsAreTheLatestEightAndEverythingDealtWithStartsAgain) {
    TempDir dir;
    std::string path = dir.path + "/rtzbridge.journal";
    for (uint64_t id = 1; id <= 10; id++) {
        JournalRun run(path, id);
        ASSERT_TRUE(run.ok) << run.why;
        ASSERT_EQ(run.j.runCount, static_cast<int>(id < 8 ? id : 8));
        for (int i = 0; i < run.j.runCount; i++) EXPECT_EQ(run.j.runs[i], id - static_cast<uint64_t>(i));
    }
    JournalRun run(path, 99);
    std::string big(BRIDGE_PAYLOAD_MAX, 'x');
    uint64_t n = BRIDGE_JOURNAL_COMPACT / big.size() + 2;
    for (uint64_t i = 0; i < n; i++) run.append(big);
    for (uint64_t i = 0; i + 1 < n; i++) BridgeJournalTake(&run.j);
    EXPECT_GT(run.j.size, BRIDGE_JOURNAL_COMPACT);
    BridgeJournalTake(&run.j);
    EXPECT_EQ(run.j.size, BRIDGE_JOURNAL_HEADER);
    EXPECT_EQ(BridgeJournalPending(&run.j), 0u);
    run.append("fresh");
    BridgeJournalClose(&run.j);
    JournalRun next(path, 100);
    EXPECT_EQ(next.replayed(), (std::vector<std::string>{"rtz/5 fresh"}));
    EXPECT_TRUE(next.seen.empty());
}

// Two bridges on one journal would mark each other's records: the second
// is refused while the first holds it, and takes it once it is closed.
TEST(BridgeJournal, OneBridgeAtATime) {
    TempDir dir;
    std::string path = dir.path + "/rtzbridge.journal";
    auto first = std::make_unique<JournalRun>(path, 1);
    ASSERT_TRUE(first->ok) << first->why;
    first->append("first's");
    {
        JournalRun second(path, 2);
        EXPECT_FALSE(second.ok);
        EXPECT_NE(std::string(second.why).find("is in use by another bridge"), std::string::npos) << second.why;
    }
    first.reset();
    JournalRun third(path, 3);
    ASSERT_TRUE(third.ok) << third.why;
    EXPECT_EQ(third.replayed(), (std::vector<std::string>{"rtz/5 first's"}));
}

TEST(BridgeJournal, AFileThatIsNotAJournalIsRefusedAndLeftAlone) {
    TempDir dir;
    std::string path = dir.path + "/rtzbridge.journal";
    std::string text(200, 'q');
    int fd = open(path.c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    close(fd);
    JournalRun run(path, 1);
    EXPECT_FALSE(run.ok);
    EXPECT_NE(std::string(run.why).find("is not a journal of rtzbridge"), std::string::npos) << run.why;
    EXPECT_FALSE(BridgeJournalAppend(&run.j, "rtz/5", "x", 1));
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 200);
}

}  // namespace
