// The switch table: every switch read from the environment at the first
// question (unset, empty and too long as znGetEnv has them), never again, and
// the setter that tests use instead.
#include "znlib/znconfig.h"

#include "tests/support/basic.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

namespace {

// The variable of every switch, in the order of the enumeration.
const char *const kNames[znCfgCount] = {"ZN_MEMDBG",     "ZN_PURIFY",        "ZN_MEMWATCH", "ZN_MEMFLDISABLE",
                                        "ZN_BLOCKSIZE",  "ZN_STRDISABLE",    "ZN_LOGDIR",   "ZN_MSGNOVERSION",
                                        "ZN_MSGFILEDBG", "RTZ_SEND_TIMEOUT", "RTZ_SLOW_MS", "RTZ_LOCAL_HOST"};

TEST(ZnConfig, NamesAreTheVariables) {
    std::set<std::string> seen;
    for (int i = 0; i < znCfgCount; i++) {
        ASSERT_NE(znConfigName(static_cast<ZnSwitch>(i)), nullptr) << i;
        EXPECT_STREQ(znConfigName(static_cast<ZnSwitch>(i)), kNames[i]);
        seen.insert(znConfigName(static_cast<ZnSwitch>(i)));
    }
    EXPECT_EQ(seen.size(), static_cast<size_t>(znCfgCount));
    EXPECT_EQ(znConfigName(znCfgCount), nullptr);
    EXPECT_EQ(znConfigText(znCfgCount), nullptr);
}

TEST(ZnConfig, EveryValueIsReadOnceAtTheFirstQuestion) {
    struct Row {
        ZnSwitch which;
        const char *env;       // the environment's value; null: unset
        bool set;              // what the table says
        std::string expected;  // its text when set
    } rows[] = {
        {znCfgMemDbg, "1", true, "1"},
        {znCfgPurify, nullptr, false, ""},
#ifndef _WIN32  // Windows cannot hold an empty variable
        {znCfgMemWatch, "", false, ""},
#endif
        {znCfgBlockSize, " 4096x", true, " 4096x"},
        {znCfgLogDir, "/a/b", true, "/a/b"},
        {znCfgMsgFileDbg, nullptr, false, ""},
        {znCfgSendTimeout, "soon", true, "soon"},
        {znCfgLocalHost, "hostq", true, "hostq"},
    };
    std::string longest(511, 'v'), tooLong(512, 'v');
    for (const Row &r : rows) setEnv(znConfigName(r.which), r.env);
    setEnv("ZN_MSGNOVERSION", longest);
    setEnv("RTZ_SLOW_MS", tooLong);

    for (const Row &r : rows) {
        EXPECT_EQ(znConfigIsSet(r.which), r.set) << znConfigName(r.which);
        if (r.set) {
            EXPECT_EQ(std::string(znConfigText(r.which)), r.expected) << znConfigName(r.which);
        }
    }
    ASSERT_TRUE(znConfigIsSet(znCfgMsgNoVersion));
    EXPECT_EQ(std::string(znConfigText(znCfgMsgNoVersion)), longest);
    ASSERT_TRUE(znConfigIsSet(znCfgSlowMs));  // set, with the empty text
    EXPECT_STREQ(znConfigText(znCfgSlowMs), "");

    // The environment is not read again.
    for (const Row &r : rows) setEnv(znConfigName(r.which), r.set ? nullptr : "changed");
    for (const Row &r : rows) {
        EXPECT_EQ(znConfigIsSet(r.which), r.set) << znConfigName(r.which);
        if (r.set) {
            EXPECT_EQ(std::string(znConfigText(r.which)), r.expected) << znConfigName(r.which);
        }
    }
}

TEST(ZnConfig, TheSetterGivesAValueAsTheEnvironmentWould) {
    setEnv("ZN_LOGDIR", "from the environment");
    setEnv("ZN_MSGFILEDBG", "kept");
    struct Row {
        const char *value;     // given to znConfigSet
        bool set;              // what the table says then
        std::string expected;  // its text when set
    } rows[] = {
        {"logs", true, "logs"},
        {nullptr, false, ""},
        {"", false, ""},
        {"x", true, "x"},
    };
    for (const Row &r : rows) {
        znConfigSet(znCfgLogDir, r.value);
        EXPECT_EQ(znConfigIsSet(znCfgLogDir), r.set) << (r.value ? r.value : "(null)");
        if (r.set) {
            EXPECT_EQ(std::string(znConfigText(znCfgLogDir)), r.expected);
        }
    }
    std::string longest(511, 'w'), tooLong(600, 'w');
    znConfigSet(znCfgLogDir, longest.c_str());
    EXPECT_EQ(std::string(znConfigText(znCfgLogDir)), longest);
    znConfigSet(znCfgLogDir, tooLong.c_str());
    ASSERT_TRUE(znConfigIsSet(znCfgLogDir));
    EXPECT_STREQ(znConfigText(znCfgLogDir), "");
    // The setter changes one switch: the rest keep what the environment gave.
    ASSERT_TRUE(znConfigIsSet(znCfgMsgFileDbg));
    EXPECT_STREQ(znConfigText(znCfgMsgFileDbg), "kept");
}

}  // namespace
