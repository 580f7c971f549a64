// The monitor window on the fake window system: without a monitor the trace
// and the deliveries are exactly those of a daemon without the window; a
// monitor's delivery carries kind, sender and the inner encoding exactly; a
// monitor is spared its own sends; the 65th JOIN is refused; a LIST answers
// in parts of whole records; events go to the monitors that asked for them
// only, in the order of the requests; a LIST that asks for processes gets a
// process record after each context record.
#include "platform/platbytes.h"
#include "daemon/rtzdispatch.h"
#include "daemon/rtzhandlers.h"
#include "daemon/rtzmain.h"
#include "daemon/rtzmonitor.h"
#include "rtz/client/rtzsession.h"
#include "tests/support/handlers.h"

#include <cstdint>
#include <regex>

namespace {

const Ctx zero = {0, 0, 0, 0, "", 0, 0};
const Ctx ctxA = {1, 2, 3, 4, "hostA", 10, 1};
const Ctx ctxC = {9, 9, 9, 9, "hostC", 30, 3};
const PlatHwnd winA = 0xA1, winB = 0xB1, winC = 0xC1, winM = 0x3001;

// SetUp assigns both before each test. The first test replaces daemonWindow halfway through, and
// scenario() then sends to the new one.
PlatHwnd daemonWindow, monitorWindow;

// An empty payload is sent as a null pointer with length 0, as JOIN, LEAVE and LIST are here. The
// return value is the answer of the window that got the request.
intptr_t request(PlatHwnd to, PlatHwnd from, uint32_t code, const Bytes &p) {
    return platSendCopyData(to, from, code, p.empty() ? nullptr : p.data(), static_cast<uint32_t>(p.size()));
}

// The trace with the records' addresses masked (they differ between runs).
std::vector<std::string> masked(std::vector<std::string> lines) {
    // Replaces each run of uppercase hex digits that follows "= ", so "= 1F40" becomes "=
    // ADDRESS". The lines were passed by value, so the caller's own list keeps its addresses.
    for (std::string &l : lines) l = std::regex_replace(l, std::regex("= [0-9A-F]+"), "= ADDRESS");
    return lines;
}

// Fixture with both windows in place: the daemon's, which takes client requests, and the
// monitor's, which takes JOIN, LEAVE and LIST. No monitor has joined when a test starts.
class Monitor : public Handlers {
  protected:
    void SetUp() override {
        Handlers::SetUp();
        RtzHandlersReset();
        PlatWindowClass cls{"RTZ", WndProc, 0, nullptr};
        ASSERT_TRUE(platRegisterClass(&cls));
        daemonWindow = platCreateWindow("RTZ", "RTZ", PLAT_WS_OVERLAPPEDWINDOW);
        monitorWindow = RtzMonitorCreate();
        ASSERT_NE(monitorWindow, 0u);
        ASSERT_EQ(platFindWindow(RTZ_MONITOR_TITLE), monitorWindow);
    }
    // A registered for kind 7; a send of kind 7 and one of kind 9 from C.
    void scenario() {
        // The handle as four little-endian bytes. This works because winA fits in one byte; a
        // larger constant such as winM would not compile inside these braces.
        uint8_t init[4] = {winA, 0, 0, 0};
        request(daemonWindow, winA, RTZ_REQ_INIT, Bytes(init, init + 4));
        request(daemonWindow, winA, RTZ_REQ_CONTEXT, contextPayload(ctxA));
        request(daemonWindow, winA, RTZ_REQ_REGISTER, dispatchPayload(7, ctxA, nullptr));
        request(daemonWindow, winC, RTZ_REQ_SEND, sendPayload(7, 7, ctxC, zero, "seven"));
        // Nobody is registered for kind 9, so this send reaches no client. It still has to reach a
        // monitor that has joined.
        request(daemonWindow, winC, RTZ_REQ_SEND, sendPayload(9, 9, ctxC, zero, "nine"));
    }
    // The calls recorded, as comparable text.
    std::vector<std::string> calls() {
        std::vector<std::string> out;
        for (size_t i = 0; i < platFakeCallCount(); i++) {
            const PlatFakeCall *c = platFakeCall(i);
            std::string s = std::to_string(c->kind) + " " + std::to_string(c->hwnd) + " " + std::to_string(c->message) +
                            " " + std::to_string(c->wParam) + " " + std::to_string(c->code) + " " +
                            std::to_string(c->length);
            // The explicit length keeps zero bytes, so the whole payload is compared and not just
            // the part before the first zero.
            if (c->data != nullptr) s += " " + std::string(reinterpret_cast<const char *>(c->data), c->length);
            out.push_back(s);
        }
        return out;
    }
};

TEST_F(Monitor, WithoutAMonitorTheTraceAndDeliveriesAreThoseOfADaemonWithoutTheWindow) {
    scenario();
    // Nothing is cleared between SetUp and here, so a line or a call caused by creating the
    // monitor window would show up in this baseline and break the comparisons below.
    std::vector<std::string> withWindow = masked(traced()), callsWithWindow = calls();
    ASSERT_FALSE(callsWithWindow.empty());

    // A monitor that joined and left changes nothing either, beyond its own
    // request lines.
    EXPECT_EQ(request(monitorWindow, winM, RTZ_MON_JOIN, {}), RTZ_RESULT_TAKEN);
    EXPECT_EQ(request(monitorWindow, winM, RTZ_MON_LEAVE, {}), RTZ_RESULT_TAKEN);
    // Empties the lists of contexts and registrations, so that scenario() starts from the same
    // state as the first time. The two clears after it drop what JOIN and LEAVE left behind.
    RtzHandlersReset();
    platFakeClearCalls();
    clearTrace();
    scenario();
    EXPECT_EQ(masked(traced()), withWindow);
    EXPECT_EQ(calls(), callsWithWindow);

    // And a daemon that never made the window.
    platFakeInstall();
    // The fake starts afresh, so the class and the daemon's window have to be made again.
    // RtzMonitorCreate is not called this time.
    RtzHandlersReset();
    PlatWindowClass cls{"RTZ", WndProc, 0, nullptr};
    ASSERT_TRUE(platRegisterClass(&cls));
    daemonWindow = platCreateWindow("RTZ", "RTZ", PLAT_WS_OVERLAPPEDWINDOW);
    clearTrace();
    scenario();
    EXPECT_EQ(masked(traced()), withWindow);
    EXPECT_EQ(calls(), callsWithWindow);
}

TEST_F(Monitor, AMonitorGetsEveryMulticastButItsOwnAfterTheClients) {
    EXPECT_EQ(request(monitorWindow, winM, RTZ_MON_JOIN, {}), RTZ_RESULT_TAKEN);
    EXPECT_EQ(request(monitorWindow, winM, RTZ_MON_JOIN, {}), RTZ_RESULT_TAKEN);  // kept once
    EXPECT_EQ(RtzMonitorCount(), 1u);
    clearTrace();
    platFakeClearCalls();
    scenario();
    // The payload names ctxC, just as "seven" does, but the sending window is winM. It is the
    // window, not the context in the payload, that spares a monitor its own send.
    request(daemonWindow, winM, RTZ_REQ_SEND, sendPayload(7, 7, ctxC, zero, "mine"));
    std::vector<const PlatFakeCall *> mon;
    int toA = -1, firstMon = -1;
    for (size_t i = 0; i < platFakeCallCount(); i++) {
        const PlatFakeCall *c = platFakeCall(i);
        if (c->kind != PLAT_FAKE_COPYDATA) continue;
        if (c->hwnd == winA && toA < 0) toA = static_cast<int>(i);
        if (c->hwnd == winM) {
            if (firstMon < 0) firstMon = static_cast<int>(i);
            mon.push_back(c);
        }
    }
    ASSERT_EQ(mon.size(), 2u);  // seven and nine, not its own
    // Positions in the record of calls show the order: A's first delivery comes before the
    // monitor's first.
    EXPECT_LT(toA, firstMon);
    for (const PlatFakeCall *c : mon) {
        EXPECT_EQ(c->code, RTZ_MON_DATA);
        // Unlike a delivery to a client, which has 0 here, this one names the window it comes
        // from.
        EXPECT_EQ(c->wParam, monitorWindow);
        // The block is the kind in bytes 0 to 3, the sender's handle in bytes 4 to 7, then the
        // encoded message. The check guards the reads below and keeps length - 8 from wrapping.
        ASSERT_GE(c->length, 8u);
        EXPECT_EQ(platLoadLe32(c->data + 4), winC);
        // Exactly the inner message's encoding, not padded.
        IpcMessage *m = IpcDecodeMessage(c->data + 8, c->length - 8, nullptr);
        ASSERT_NE(m, nullptr);
        uint32_t size = 0;
        ASSERT_TRUE(IpcMessageWireSize(m, &size));
        EXPECT_EQ(size, c->length - 8);
        EXPECT_EQ(static_cast<int32_t>(platLoadLe32(c->data)), m->kind);
        IpcMessageFree(m);
    }
    std::vector<std::string> t = traced();
    EXPECT_NE(std::find(t.begin(), t.end(), line("Sending to monitor", "seven", winM)), t.end());
    EXPECT_NE(std::find(t.begin(), t.end(), line("Sending to monitor", "nine", winM)), t.end());
    EXPECT_EQ(std::find(t.begin(), t.end(), line("Sending to monitor", "mine", winM)), t.end());
}

TEST_F(Monitor, The65thJoinIsRefusedAndAnUnknownRequestToo) {
    for (uint32_t i = 0; i < RTZ_MONITORS_MAX; i++)
        EXPECT_EQ(request(monitorWindow, 0x5000 + i, RTZ_MON_JOIN, {}), RTZ_RESULT_TAKEN);
    clearTrace();
    // The loop joined 0x5000 to 0x503F, so this window is new and finds no room.
    EXPECT_EQ(request(monitorWindow, 0x6000, RTZ_MON_JOIN, {}), RTZ_RESULT_REFUSED);
    // INIT belongs to the daemon's window; the monitor's window refuses it and traces it as
    // unknown.
    EXPECT_EQ(request(monitorWindow, 0x6000, RTZ_REQ_INIT, {}), RTZ_RESULT_REFUSED);
    EXPECT_EQ(traced(), (std::vector<std::string>{line("Monitor JOIN refused: 64 monitors", "From Window", 0x6000),
                                                  line("Monitor request **UNKNOWN**", "From Window", 0x6000)}));
    // One LEAVE frees one place, and the window refused before can now take it.
    EXPECT_EQ(request(monitorWindow, 0x5000, RTZ_MON_LEAVE, {}), RTZ_RESULT_TAKEN);
    EXPECT_EQ(request(monitorWindow, 0x6000, RTZ_MON_JOIN, {}), RTZ_RESULT_TAKEN);
}

TEST_F(Monitor, AListComesInPartsOfWholeRecordsThenTheCounts) {
    const uint32_t contexts = 1500, registrations = 400;  // 67500 + 34400 bytes
    // Half on each of two windows: a window holds RTZ_MAX_WINDOW_CONTEXTS at most.
    request(daemonWindow, winA, RTZ_REQ_INIT, initPayload(winA));
    request(daemonWindow, winB, RTZ_REQ_INIT, initPayload(winB));
    for (uint32_t i = 0; i < contexts; i++) {
        Ctx c = ctxA;
        c.w0 = static_cast<int32_t>(i);
        request(daemonWindow, i < contexts / 2 ? winA : winB, RTZ_REQ_CONTEXT, contextPayload(c));
    }
    for (uint32_t i = 0; i < registrations; i++)
        request(daemonWindow, winA, RTZ_REQ_REGISTER,
                dispatchPayload(static_cast<int32_t>(i + 1), ctxA, i % 2 ? &ctxC : nullptr));
    platFakeClearCalls();
    EXPECT_EQ(request(monitorWindow, winM, RTZ_MON_LIST, {}), RTZ_RESULT_TAKEN);
    uint32_t seenC = 0, seenR = 0, ends = 0, parts = 0;
    for (size_t i = 0; i < platFakeCallCount(); i++) {
        const PlatFakeCall *c = platFakeCall(i);
        if (c->kind != PLAT_FAKE_COPYDATA) continue;
        ASSERT_EQ(c->hwnd, winM);
        EXPECT_EQ(c->wParam, monitorWindow);
        ASSERT_EQ(ends, 0u) << "a block after the end";
        if (c->code == RTZ_MON_LIST_END) {
            ASSERT_EQ(c->length, 8u);
            EXPECT_EQ(platLoadLe32(c->data), contexts);
            EXPECT_EQ(platLoadLe32(c->data + 4), registrations);
            ends++;
            continue;
        }
        ASSERT_EQ(c->code, RTZ_MON_LIST_PART);
        EXPECT_LE(c->length, RTZ_MON_PART_MAX);
        parts++;
        for (uint32_t at = 0; at < c->length;) {
            if (c->data[at] == 'C') {
                ASSERT_LE(at + RTZ_MON_CONTEXT_RECORD, c->length);
                EXPECT_EQ(seenR, 0u) << "contexts come first";
                EXPECT_EQ(platLoadLe32(c->data + at + 1), seenC < contexts / 2 ? winB : winA);
                EXPECT_EQ(platLoadLe32(c->data + at + 5), contexts - 1 - seenC) << "most recent first";
                seenC++;
                at += RTZ_MON_CONTEXT_RECORD;
            } else {
                ASSERT_EQ(c->data[at], 'R');
                ASSERT_LE(at + RTZ_MON_DISPATCH_RECORD, c->length);
                EXPECT_EQ(platLoadLe32(c->data + at + 1), registrations - seenR);
                EXPECT_EQ(c->data[at + 45], 1);
                uint32_t w0 = platLoadLe32(c->data + at + 46);
                EXPECT_EQ(w0, (registrations - 1 - seenR) % 2 ? 9u : 0u);
                seenR++;
                at += RTZ_MON_DISPATCH_RECORD;
            }
        }
    }
    EXPECT_EQ(seenC, contexts);
    EXPECT_EQ(seenR, registrations);
    EXPECT_EQ(ends, 1u);
    EXPECT_EQ(parts, 2u);
    // An empty daemon answers the end alone.
    RtzHandlersReset();
    platFakeClearCalls();
    request(monitorWindow, winM, RTZ_MON_LIST, {});
    ASSERT_EQ(platFakeCallCount(), 2u);  // WM_NULL, then the end
    EXPECT_EQ(platFakeCall(1)->code, RTZ_MON_LIST_END);
}

// The flags word of a LIST or JOIN.
Bytes flags(uint32_t v) {
    Bytes b(4);
    platStoreLe32(b.data(), v);
    return b;
}

// A's whole life seen by monitors: joins, registers, gets a send, leaves,
// and a second context of B is forgotten when its window goes.
void lifeOfA(PlatHwnd daemon) {
    request(daemon, winA, RTZ_REQ_INIT, initPayload(winA));
    request(daemon, winA, RTZ_REQ_CONTEXT, contextPayload(ctxA));
    request(daemon, winA, RTZ_REQ_REGISTER, dispatchPayload(7, ctxA, &ctxC));
    request(daemon, winC, RTZ_REQ_SEND, sendPayload(7, 7, ctxC, zero, "seven"));
    request(daemon, winC, RTZ_REQ_SEND, sendPayload(9, 9, ctxC, zero, "nine"));
    request(daemon, winA, RTZ_REQ_UNREGISTER, dispatchPayload(7, ctxA, &ctxC));
    request(daemon, winA, RTZ_REQ_SHUTDOWN, shutdownPayload(ctxA));
    request(daemon, winB, RTZ_REQ_INIT, initPayload(winB));
    request(daemon, winB, RTZ_REQ_CONTEXT, contextPayload(ctxC));
    platFakeSetExists(winB, false);
    RtzWindowGone(winB);
}

TEST_F(Monitor, EventsGoOnlyToTheMonitorsThatAskedAndTellEachStepInOrder) {
    platFakeSetProcess(winA, 4242);
    const PlatHwnd plain = 0x3002, oldStyle = 0x3003;
    EXPECT_EQ(request(monitorWindow, winM, RTZ_MON_JOIN, flags(RTZ_MON_JOIN_EVENTS)), RTZ_RESULT_TAKEN);
    EXPECT_EQ(request(monitorWindow, plain, RTZ_MON_JOIN, flags(0)), RTZ_RESULT_TAKEN);
    EXPECT_EQ(request(monitorWindow, oldStyle, RTZ_MON_JOIN, {}), RTZ_RESULT_TAKEN);
    platFakeClearCalls();
    lifeOfA(daemonWindow);

    struct Seen {
        uint32_t code;       // RTZ_MON_DATA or RTZ_MON_EVENT
        uint32_t what;       // an event's what
        uint32_t window;     // its window
        int32_t kind;        // its kind (a delivery's outer kind)
        uint32_t pid;        // its process
        int32_t w0;          // its context's word 0
        bool pattern;        // it carries a sender pattern
        uint32_t receivers;  // DELIVERED: how many
    };
    const Seen expected[] = {
        {RTZ_MON_EVENT, RTZ_MON_EV_INIT, winA, 0, 4242, 0, false, 0},
        {RTZ_MON_EVENT, RTZ_MON_EV_CONTEXT, winA, 0, 4242, 1, false, 0},
        {RTZ_MON_EVENT, RTZ_MON_EV_REGISTER, 0, 7, 0, 1, true, 0},
        {RTZ_MON_DATA, 0, 0, 7, 0, 0, false, 0},
        {RTZ_MON_EVENT, RTZ_MON_EV_DELIVERED, 0, 7, 0, 9, false, 1},
        {RTZ_MON_DATA, 0, 0, 9, 0, 0, false, 0},
        {RTZ_MON_EVENT, RTZ_MON_EV_DELIVERED, 0, 9, 0, 9, false, 0},
        {RTZ_MON_EVENT, RTZ_MON_EV_UNREGISTER, 0, 7, 0, 1, true, 0},
        {RTZ_MON_EVENT, RTZ_MON_EV_SHUTDOWN, 0, 0, 0, 1, false, 0},
        {RTZ_MON_EVENT, RTZ_MON_EV_INIT, winB, 0, 0, 0, false, 0},
        {RTZ_MON_EVENT, RTZ_MON_EV_CONTEXT, winB, 0, 0, 9, false, 0},
        {RTZ_MON_EVENT, RTZ_MON_EV_FORGOT, winB, 0, 0, 9, false, 0},
    };
    std::vector<Seen> got;
    uint32_t toPlain = 0, toOld = 0;
    static IpcMonEvent e;
    for (size_t i = 0; i < platFakeCallCount(); i++) {
        const PlatFakeCall *c = platFakeCall(i);
        if (c->kind != PLAT_FAKE_COPYDATA) continue;
        if (c->hwnd == plain || c->hwnd == oldStyle) {
            EXPECT_EQ(c->code, RTZ_MON_DATA) << "a monitor that did not ask gets no events";
            (c->hwnd == plain ? toPlain : toOld)++;
        }
        if (c->hwnd != winM) continue;
        EXPECT_EQ(c->wParam, monitorWindow);
        if (c->code == RTZ_MON_DATA) {
            got.push_back({c->code, 0, 0, static_cast<int32_t>(platLoadLe32(c->data)), 0, 0, false, 0});
            continue;
        }
        ASSERT_EQ(c->code, RTZ_MON_EVENT);
        ASSERT_TRUE(IpcMonDecodeEvent(c->data, c->length, &e));
        got.push_back({c->code, e.what, e.window, e.kind, e.pid, e.context.word0, e.hasSenderPattern, e.receiverTotal});
        if (e.what == RTZ_MON_EV_DELIVERED && e.receiverTotal == 1) {
            EXPECT_EQ(e.sender, winC);
            ASSERT_EQ(e.receiverCount, 1u);
            EXPECT_EQ(e.receivers[0], winA);
        }
    }
    ASSERT_EQ(got.size(), std::size(expected));
    for (size_t i = 0; i < got.size(); i++) {
        const Seen &g = got[i], &x = expected[i];
        EXPECT_EQ(g.code, x.code) << "at " << i;
        EXPECT_EQ(g.what, x.what) << "at " << i;
        EXPECT_EQ(g.window, x.window) << "at " << i;
        EXPECT_EQ(g.kind, x.kind) << "at " << i;
        EXPECT_EQ(g.pid, x.pid) << "at " << i;
        EXPECT_EQ(g.w0, x.w0) << "at " << i;
        EXPECT_EQ(g.pattern, x.pattern) << "at " << i;
        EXPECT_EQ(g.receivers, x.receivers) << "at " << i;
    }
    EXPECT_EQ(toPlain, 2u);
    EXPECT_EQ(toOld, 2u);

    // A JOIN again without the flag stops the events.
    request(monitorWindow, winM, RTZ_MON_JOIN, {});
    RtzHandlersReset();
    platFakeClearCalls();
    lifeOfA(daemonWindow);
    for (size_t i = 0; i < platFakeCallCount(); i++) EXPECT_NE(platFakeCall(i)->code, RTZ_MON_EVENT);
}

TEST_F(Monitor, WithPlainMonitorsTheTraceIsThatOfADaemonWithoutEvents) {
    request(monitorWindow, winM, RTZ_MON_JOIN, {});
    lifeOfA(daemonWindow);
    std::vector<std::string> plain = masked(traced());
    RtzHandlersReset();
    request(monitorWindow, winM, RTZ_MON_JOIN, flags(RTZ_MON_JOIN_EVENTS));
    clearTrace();
    lifeOfA(daemonWindow);
    std::vector<std::string> withEvents = masked(traced());
    // The same lines, and one "Sending event to monitor" line per event.
    std::vector<std::string> rest;
    size_t events = 0;
    for (const std::string &l : withEvents)
        if (l.find("Sending event to monitor") != std::string::npos)
            events++;
        else
            rest.push_back(l);
    EXPECT_EQ(events, 10u);
    std::vector<std::string> plainRest(plain.begin() + 1, plain.end());  // without its JOIN line
    EXPECT_EQ(rest, plainRest);
}

TEST_F(Monitor, AListThatAsksForProcessesGetsOneAfterEachContext) {
    platFakeSetProcess(winA, 777);
    request(daemonWindow, winA, RTZ_REQ_INIT, initPayload(winA));
    request(daemonWindow, winA, RTZ_REQ_CONTEXT, contextPayload(ctxA));
    request(daemonWindow, winB, RTZ_REQ_INIT, initPayload(winB));
    request(daemonWindow, winB, RTZ_REQ_CONTEXT, contextPayload(ctxC));
    request(daemonWindow, winA, RTZ_REQ_REGISTER, dispatchPayload(7, ctxA, nullptr));
    for (uint32_t asked : {0u, RTZ_MON_LIST_PROCESSES}) {
        platFakeClearCalls();
        request(monitorWindow, winM, RTZ_MON_LIST, flags(asked));
        RtzList list = {};
        int status = -1;
        for (size_t i = 0; i < platFakeCallCount(); i++) {
            const PlatFakeCall *c = platFakeCall(i);
            if (c->code == RTZ_MON_LIST_PART) {
                EXPECT_EQ(c->length, 2 * RTZ_MON_CONTEXT_RECORD + RTZ_MON_DISPATCH_RECORD +
                                         (asked != 0 ? 2 * RTZ_MON_PROCESS_RECORD : 0));
                EXPECT_EQ(RtzListAddPart(&list, c->data, c->length), RTZ_OK);
            }
            if (c->code == RTZ_MON_LIST_END) status = RtzListEnd(&list, c->data, c->length);
        }
        EXPECT_EQ(status, RTZ_OK);  // the counts leave the process records out
        ASSERT_EQ(list.contextCount, 2u);
        EXPECT_EQ(list.contexts[0].window, winB);
        EXPECT_EQ(list.contexts[1].window, winA);
        EXPECT_EQ(list.contexts[0].hasProcess, asked != 0);
        EXPECT_EQ(list.contexts[1].hasProcess, asked != 0);
        EXPECT_EQ(list.contexts[1].pid, asked != 0 ? 777u : 0u);
        EXPECT_EQ(list.contexts[0].pid, 0u);  // not known
        EXPECT_LE(list.contexts[1].age, 5u);
        RtzListFree(&list);
    }
}

}  // namespace
