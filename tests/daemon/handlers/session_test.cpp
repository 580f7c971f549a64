// The client library against the daemon's own window procedure, in one
// process on the fake window system: announce, register, send of each
// payload kind, INIT notices, unregister, SHUTDOWN; and the text form of
// context ids.
#include "daemon/rtz.h"
#include "daemon/rtzdispatch.h"
#include "daemon/rtzmain.h"
#include "rtz/client/rtzsession.h"
#include "tests/support/handlers.h"

#include <string>

namespace {

struct Inbox {
    std::vector<std::string> got;  // one entry per delivery or notice
};

void onDelivery(const IpcMessage *m, void *context) {
    std::string e = "kind " + std::to_string(m->kind) + " type " + std::to_string(m->type);
    if (m->type == IpcTypeString) e += " " + std::string(m->payload.text);
    if (m->type == IpcTypeInt) e += " " + std::to_string(m->payload.intValue);
    if (m->type == IpcTypeRaw) e += " " + std::string(static_cast<const char *>(m->payload.raw), m->size);
    if (m->type == IpcTypeMessage) e += " nested " + std::to_string(m->payload.message->kind);
    static_cast<Inbox *>(context)->got.push_back(e);
}

void onInit(uint32_t, void *context) { static_cast<Inbox *>(context)->got.push_back("init"); }

TEST_F(Handlers, SessionWithoutADaemon) {
    RtzSession s = {};
    EXPECT_EQ(RtzSessionOpen(&s, nullptr), RTZ_ERR_NO_DAEMON);
    EXPECT_NE(std::string(RtzStatusText(RTZ_ERR_NO_DAEMON)).find("no daemon"), std::string::npos);
}

// Two sessions cannot share a process (the window procedure is shared), so
// the "other" client is scripted on the fake: it only records what it gets.
TEST_F(Handlers, SessionTalksToTheDaemon) {
    PlatWindowClass cls{"RTZ", WndProc, 0, nullptr};
    ASSERT_TRUE(platRegisterClass(&cls));
    ASSERT_NE(platCreateWindow("RTZ", "RTZ", PLAT_WS_OVERLAPPEDWINDOW), 0u);

    Inbox inbox;
    RtzSession s = {};
    s.onDelivery = onDelivery;
    s.onInit = onInit;
    s.context = &inbox;
    IpcContextId me = {};
    ASSERT_TRUE(RtzContextIdParse("1.2.3.4@me/5.6", &me));
    ASSERT_EQ(RtzSessionOpen(&s, &me), RTZ_OK);
    ASSERT_EQ(RtzSessionAnnounce(&s), RTZ_OK);
    ASSERT_EQ(contextCount(), 1u);
    EXPECT_EQ(RtzState.TheContextList->window, s.window);
    EXPECT_EQ(IpcContextIdCompare(&me, &RtzState.TheContextList->contextId), 127);

    IpcContextId fromOther = {};
    ASSERT_TRUE(RtzContextIdParse("0.0.0.0@other/0.0", &fromOther));
    ASSERT_EQ(RtzSessionRegister(&s, 7, nullptr), RTZ_OK);
    ASSERT_EQ(RtzSessionRegister(&s, 8, &fromOther), RTZ_OK);
    ASSERT_EQ(dispatchCount(), 2u);

    // Another client announces: the session gets the INIT notice.
    uint8_t init[4] = {0x42, 0, 0, 0};
    PlatCopyData req{RTZ_REQ_INIT, 4, init};
    HandleCopyData(0x42, &req);
    Bytes ctx = contextPayload({9, 9, 9, 9, "other", 9, 9});
    PlatCopyData creq{RTZ_REQ_CONTEXT, static_cast<uint32_t>(ctx.size()), ctx.data()};
    HandleCopyData(0x42, &creq);
    Bytes reg = dispatchPayload(7, {9, 9, 9, 9, "other", 9, 9}, nullptr);
    PlatCopyData rreq{RTZ_REQ_REGISTER, static_cast<uint32_t>(reg.size()), reg.data()};
    HandleCopyData(0x42, &rreq);

    // The session's own sends reach the other client, never the session.
    platFakeClearCalls();
    EXPECT_EQ(RtzSessionSendText(&s, 7, nullptr, "hi"), RTZ_OK);
    EXPECT_EQ(RtzSessionSendInt(&s, 7, nullptr, -5), RTZ_OK);
    EXPECT_EQ(RtzSessionSendBytes(&s, 7, nullptr, "raw", 3), RTZ_OK);
    size_t toOther = 0;
    for (size_t i = 0; i < platFakeCallCount(); i++)
        toOther += platFakeCall(i)->kind == PLAT_FAKE_COPYDATA && platFakeCall(i)->hwnd == 0x42 ? 1 : 0;
    EXPECT_EQ(toOther, 3u);

    // Messages from the other client, sent as the daemon receives them.
    struct Case {
        Bytes payload;
    } cases[] = {
        {sendPayload(7, 7, {9, 9, 9, 9, "other", 9, 9}, {0, 0, 0, 0, "", 0, 0}, "from other")},
        {sendPayload(8, 8, {9, 9, 9, 9, "other", 9, 9}, {0, 0, 0, 0, "", 0, 0}, "accepted")},
        {sendPayload(8, 8, {9, 9, 9, 9, "stranger", 9, 9}, {0, 0, 0, 0, "", 0, 0}, "refused")},
    };
    for (const Case &c : cases) {
        PlatCopyData sreq{RTZ_REQ_SEND, static_cast<uint32_t>(c.payload.size()), c.payload.data()};
        HandleCopyData(0x42, &sreq);
    }
    EXPECT_EQ(inbox.got, (std::vector<std::string>{"init", "kind 7 type 7 from other", "kind 8 type 7 accepted"}));

    // UNREGISTER needs the same sender pattern; SHUTDOWN takes the rest.
    EXPECT_EQ(RtzSessionUnregister(&s, 8, nullptr), RTZ_OK);
    EXPECT_EQ(dispatchCount(), 3u);
    EXPECT_EQ(RtzSessionUnregister(&s, 8, &fromOther), RTZ_OK);
    EXPECT_EQ(dispatchCount(), 2u);
    EXPECT_EQ(RtzSessionShutdown(&s), RTZ_OK);
    EXPECT_EQ(dispatchCount(), 1u);  // the other client's
    EXPECT_EQ(contextCount(), 1u);
    EXPECT_TRUE(listsWellLinked());

    EXPECT_EQ(RtzSessionRegister(&s, 0, nullptr), RTZ_ERR_ARGUMENT);
    std::string big(3000, 'x');
    EXPECT_EQ(RtzSessionSendText(&s, 7, nullptr, big.c_str()), RTZ_ERR_TOO_LARGE);
    RtzSessionClose(&s);
}

TEST(ContextIdText, ParseAndFormat) {
    struct Case {
        const char *text;
        bool ok;
        const char *formatted;  // the text form of the parsed id
    } cases[] = {
        {"1.2.3.4@host/5.6", true, "1.2.3.4@host/5.6"},
        {"-1.0x10.0.0@/0.0xFFFFFFFF", true, "-1.16.0.0@/0.-1"},
        {"any", true, "0.0.0.0@/0.0"},
        {"0.0.0.0@abcdefghijklmno/1.2", true, "0.0.0.0@abcdefghijklmno/1.2"},
        {"0.0.0.0@abcdefghijklmnop/1.2", false, nullptr},  // host of 16 characters
        {"1.2.3@host/5.6", false, nullptr},
        {"1.2.3.4@host/5", false, nullptr},
        {"1.2.3.4@host/5.6.7", false, nullptr},
        {"1.2.3.4host/5.6", false, nullptr},
        {"1.2.x.4@host/5.6", false, nullptr},
        {"1.2.3.4@host/5.4294967296", false, nullptr},
        {"", false, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        IpcContextId id = {};
        id.word0 = 77;  // kept on failure
        EXPECT_EQ(RtzContextIdParse(c.text, &id), c.ok);
        if (!c.ok) {
            EXPECT_EQ(id.word0, 77);
            continue;
        }
        char out[96];
        RtzContextIdFormat(&id, out, sizeof out);
        EXPECT_STREQ(out, c.formatted);
    }
    IpcContextId def = {};
    RtzContextIdDefault(&def);
    EXPECT_STREQ(def.hostName, IpcLocalHostName());
    EXPECT_NE(def.word4, 0);
}

}  // namespace
