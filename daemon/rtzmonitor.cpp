// The monitor window "RTZ monitor": its requests (LIST, JOIN, LEAVE), the
// answer to a LIST in blocks of whole records, and the copy of every
// delivered multicast for each monitor.
#include "daemon/rtzmonitor.h"

#include "daemon/rtz.h"
#include "daemon/rtzmembers.h"
#include "daemon/rtzqueue.h"
#include "daemon/rtztrace.h"
#include "ipc/ipcmon.h"
#include "ipc/rtzproto.h"
#include "platform/platbytes.h"

#include <cstring>
#include <ctime>

namespace {

// One monitor: a window that joined, and its process then (0: not known).
struct Monitor {
    PlatHwnd window;   // the monitor's window
    uint32_t process;  // platWindowProcess at its JOIN
    bool events;       // its JOIN asked for RTZ_MON_JOIN_EVENTS
};

Monitor monitors[RTZ_MONITORS_MAX];  // in the order they joined
uint32_t monitorCount;
uint32_t eventMonitors;  // how many of them asked for events
PlatHwnd monitorWindow;  // the window "RTZ monitor"

// The flags word of a LIST or JOIN: its first 4 bytes, 0 when it has fewer.
uint32_t flagsOf(const PlatCopyData *request) {
    if (request->data == nullptr || request->length < 4) return 0;
    return platLoadLe32(static_cast<const unsigned char *>(request->data));
}

void countEvents() {
    eventMonitors = 0;
    for (uint32_t i = 0; i < monitorCount; i++) eventMonitors += monitors[i].events ? 1 : 0;
}

int findMonitor(PlatHwnd window) {
    for (uint32_t i = 0; i < monitorCount; i++)
        if (monitors[i].window == window) return static_cast<int>(i);
    return -1;
}

void removeMonitor(int i) {
    for (uint32_t k = static_cast<uint32_t>(i); k + 1 < monitorCount; k++) monitors[k] = monitors[k + 1];
    monitorCount--;
    countEvents();
}

// Sends one block of the answer to asker; false when the rest would be
// useless (the asker is gone).
bool sendBlock(PlatHwnd asker, uint32_t code, const unsigned char *bytes, uint32_t length) {
    RtzSendItem item{
        asker, false, 0, monitorWindow, code, bytes, length, code == RTZ_MON_LIST_END ? "LIST END" : "LIST", 0};
    return RtzMemberSend(&item) != RtzSendOutcome::Vanished;
}

// LIST: the contexts, most recent first (each followed by its process
// record when processes were asked for), then the registrations, in blocks
// of whole records, then the counts. A hung asker gets the rest queued.
void answerList(PlatHwnd asker, bool processes) {
    RtzTrace("Monitor LIST", "to window", asker);
    static unsigned char part[RTZ_MON_PART_MAX];
    IpcWireBuffer buf;
    IpcWireBufferInit(&buf, part, sizeof part);
    uint32_t used = 0, contexts = 0, registrations = 0;
    bool alive = true;
    const uint32_t contextRoom = RTZ_MON_CONTEXT_RECORD + (processes ? RTZ_MON_PROCESS_RECORD : 0);
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    for (const ClientContext *c = RtzState.TheContextList; alive && c != nullptr; c = c->next) {
        if (sizeof part - used < contextRoom) {
            alive = sendBlock(asker, RTZ_MON_LIST_PART, part, used);
            used = 0;
        }
        IpcMonEncodeContext(c->window, &c->contextId, &buf, &used);  // fits: room was made
        if (processes) {
            int64_t age = now > c->created ? now - c->created : 0;
            IpcMonEncodeProcess(c->window, c->owner.pid, age > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(age),
                                c->owner.name, &buf, &used);
        }
        contexts++;
    }
    for (const IpcDispatchId *r = RtzState.TheDispatchList; alive && r != nullptr; r = r->next) {
        if (sizeof part - used < RTZ_MON_DISPATCH_RECORD) {
            alive = sendBlock(asker, RTZ_MON_LIST_PART, part, used);
            used = 0;
        }
        IpcMonEncodeRegistration(r->kind, r->context, r->senderPattern, &buf, &used);
        registrations++;
    }
    if (alive && used > 0) alive = sendBlock(asker, RTZ_MON_LIST_PART, part, used);
    if (!alive) return;
    unsigned char end[RTZ_MON_END_SIZE];
    IpcWireBuffer endBuf;
    IpcWireBufferInit(&endBuf, end, sizeof end);
    uint32_t endLength = 0;
    IpcMonEncodeEnd(contexts, registrations, &endBuf, &endLength);
    sendBlock(asker, RTZ_MON_LIST_END, end, endLength);
}

int32_t join(PlatHwnd window, uint32_t flags) {
    const bool events = (flags & RTZ_MON_JOIN_EVENTS) != 0;
    int at = findMonitor(window);
    if (at >= 0) {
        RtzTrace("Monitor JOIN", "From Window", window);
        monitors[at].events = events;
        countEvents();
        return RTZ_RESULT_TAKEN;
    }
    if (monitorCount == RTZ_MONITORS_MAX) {
        RtzTrace("Monitor JOIN refused: 64 monitors", "From Window", window);
        return RTZ_RESULT_REFUSED;
    }
    RtzTrace(events ? "Monitor JOIN with events" : "Monitor JOIN", "From Window", window);
    monitors[monitorCount++] = Monitor{window, platWindowProcess(window), events};
    countEvents();
    return RTZ_RESULT_TAKEN;
}

int32_t leave(PlatHwnd window) {
    RtzTrace("Monitor LEAVE", "From Window", window);
    int i = findMonitor(window);
    if (i >= 0) removeMonitor(i);
    return RTZ_RESULT_TAKEN;
}

}  // namespace

PlatHwnd RtzMonitorCreate() {
    PlatWindowClass cls;
    cls.name = RTZ_MONITOR_TITLE;
    cls.proc = RtzMonitorProc;
    cls.style = 0;
    cls.icon = nullptr;
    if (!platRegisterClass(&cls)) return 0;
    monitorWindow = platCreateWindow(RTZ_MONITOR_TITLE, RTZ_MONITOR_TITLE, PLAT_WS_POPUP);
    return monitorWindow;
}

PlatHwnd RtzMonitorWindow() { return monitorWindow; }

int32_t RtzMonitorRequest(uint32_t asker, const PlatCopyData *request) {
    switch (request->code) {
    case RTZ_MON_LIST:
        answerList(asker, (flagsOf(request) & RTZ_MON_LIST_PROCESSES) != 0);
        return RTZ_RESULT_TAKEN;
    case RTZ_MON_JOIN:
        return join(asker, flagsOf(request));
    case RTZ_MON_LEAVE:
        return leave(asker);
    default:
        RtzTrace("Monitor request **UNKNOWN**", "From Window", asker);
        return RTZ_RESULT_REFUSED;
    }
}

// WM_COPYDATA: a request, served one at a time with those of "RTZ" (queued
// while one is served). WM_DESTROY: nothing (the "RTZ" window ends the loop).
// WM_CLOSE: ignored, for only the daemon closes this window; WM_SETTEXT:
// refused, so that tools always find it by its title.
intptr_t RtzMonitorProc(PlatHwnd hwnd, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    switch (msg) {
    case PLAT_WM_CREATE:
    case PLAT_WM_DESTROY:
    case PLAT_WM_QUERYOPEN:
    case PLAT_WM_CLOSE:
    case PLAT_WM_SETTEXT:
        return 0;
    case PLAT_WM_COPYDATA:
        if (lParam == 0) return RTZ_RESULT_REFUSED;
        return RtzSerialize(static_cast<uint32_t>(wParam), reinterpret_cast<const PlatCopyData *>(lParam),
                            RtzMonitorRequest);
    default:
        return platDefWindowProc(hwnd, msg, wParam, lParam);
    }
}

void RtzMonitorDeliver(int32_t kind, uint32_t sender, const unsigned char *inner, uint32_t length, const char *field) {
    if (monitorCount == 0) return;
    unsigned char data[RTZ_MON_DATA_MAX];
    IpcWireBuffer buf;
    IpcWireBufferInit(&buf, data, sizeof data);
    uint32_t size = 0;
    if (!IpcMonEncodeDelivery(kind, sender, inner, length, &buf, &size)) return;  // over RTZ_REQUEST_BUFFER
    // A copy of the set: the sends below may not change it (requests wait),
    // but a vanished monitor is only forgotten after the request.
    Monitor now[RTZ_MONITORS_MAX];
    uint32_t n = monitorCount;
    std::memcpy(now, monitors, n * sizeof(Monitor));
    for (uint32_t i = 0; i < n; i++) {
        if (now[i].window == sender) continue;
        RtzTrace("Sending to monitor", field, now[i].window);
        RtzSendItem item{now[i].window, false, 0, monitorWindow, RTZ_MON_DATA, data, size, field, now[i].process};
        RtzMemberSend(&item);
    }
}

bool RtzMonitorWantsEvents() { return eventMonitors > 0; }

void RtzMonitorEvent(const IpcMonEvent *event) {
    if (eventMonitors == 0) return;
    static unsigned char data[RTZ_MON_EVENT_MAX];
    IpcWireBuffer buf;
    IpcWireBufferInit(&buf, data, sizeof data);
    uint32_t size = 0;
    if (!IpcMonEncodeEvent(event, &buf, &size)) return;
    const char *field = IpcMonEventName(event->what);
    Monitor now[RTZ_MONITORS_MAX];
    uint32_t n = monitorCount;
    std::memcpy(now, monitors, n * sizeof(Monitor));
    for (uint32_t i = 0; i < n; i++) {
        if (!now[i].events) continue;
        RtzTrace("Sending event to monitor", field, now[i].window);
        RtzSendItem item{now[i].window, false, 0, monitorWindow, RTZ_MON_EVENT, data, size, field, now[i].process};
        RtzMemberSend(&item);
    }
}

void RtzMonitorForget(PlatHwnd window) {
    int i = findMonitor(window);
    if (i < 0) return;
    const Monitor &m = monitors[i];
    bool exists = platWindowExists(window);
    if (exists && (m.process == 0 || platWindowProcess(window) == m.process)) return;
    RtzTrace("Forgot monitor of vanished window", "Aye", window);
    removeMonitor(i);
}

uint32_t RtzMonitorCount() { return monitorCount; }

void RtzMonitorReset() {
    monitorCount = 0;
    eventMonitors = 0;
}
