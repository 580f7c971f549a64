// A member for the real-process tests, speaking the daemon's protocol with
// raw requests (no client library), so that it can also be slow on purpose:
//   rtzmember listen OUT HOST W4 KIND[xN] [STALL [inside|outside|MS]]
//     announces HOST/W4, registers for KIND (N times with xN), writes "ready
//     WINDOW", then one line per delivery ("data TEXT") and INIT notice
//     ("init WINDOW"). While the file STALL exists after a delivery it stops
//     answering: inside its window procedure (the delivery is taken) or
//     outside it (it no longer pumps its messages); with MS, a number, it is
//     slow instead: each delivery takes MS milliseconds inside the procedure.
//   rtzmember send KIND TEXT [N GAP]
//                                 one MULTICAST SEND; exit 0 taken, 3 refused.
//                                 With N: TEXT.0 to TEXT.N-1, GAP ms apart;
//                                 exit 3 when any was refused
//   rtzmember flood OUT KIND N    N sends "fN.I" padded to ~1700 bytes (within the 2048 of a request); writes
//                                 "refused I" for each refused one, then "done"
//   rtzmember contexts N HOST [PER]  N CONTEXTs of HOST/1, at most PER (1000
//                                 unless given) bound to each of windows of
//                                 its own, each announced by an INIT of its
//                                 own first; writes "taken T refused R" to
//                                 standard output
//   rtzmember monitor OUT         joins the monitor window; one line per
//                                 multicast: "mon KIND SENDER LENGTH TEXT"
//   rtzmember list OUT            asks for the lists; writes the records and
//                                 "end C R"
#include "platform/platbytes.h"
#include "ipc/ipcwire.h"
#include "ipc/rtzproto.h"
#include "platform/platform.h"
#include "platform/platwin.h"
#include "tests/support/rawreq.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

FILE *out;
const char *stallFile;
bool stallOutside;
uint32_t delayMs;  // with a number for the stall: a delivery's time while STALL exists
bool stallNow;     // a delivery asked for a stall outside the procedure
PlatHwnd self, daemonWindow, monitorWindow;
bool listEnded;

bool exists(const char *path) {
    FILE *f = path != nullptr ? fopen(path, "rb") : nullptr;
    if (f != nullptr) fclose(f);
    return f != nullptr;
}

void say(const std::string &line) {
    fputs(line.c_str(), out);
    fputc('\n', out);
    fflush(out);
}

std::string textOf(const unsigned char *bytes, uint32_t length) {
    IpcMessage *m = IpcDecodeMessage(bytes, length, nullptr);
    std::string t = m == nullptr ? "<undecodable>" : m->type == IpcTypeString ? m->payload.text : "<not text>";
    IpcMessageFree(m);
    return t;
}

std::string ctxText(const unsigned char *p) {
    IpcContextId id;
    IpcContextIdLoad(&id, p, 40);
    char buf[96];
    snprintf(buf, sizeof buf, "%d.%d.%d.%d@%s/%d.%d", id.word0, id.word1, id.word2, id.word3, id.hostName, id.word4,
             id.word5);
    return buf;
}

intptr_t proc(PlatHwnd hwnd, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    if (msg == RTZ_MSG_INIT && wParam == RTZ_INIT_WPARAM) {
        say("init " + std::to_string(static_cast<uint32_t>(lParam)));
        return 0;
    }
    if (msg != PLAT_WM_COPYDATA || lParam == 0) return platDefWindowProc(hwnd, msg, wParam, lParam);
    const PlatCopyData *cd = reinterpret_cast<const PlatCopyData *>(lParam);
    const unsigned char *b = static_cast<const unsigned char *>(cd->data);
    if (cd->code == RTZ_REQ_DATA) {
        say("data " + textOf(b, cd->length));
        if (exists(stallFile)) {
            if (delayMs > 0)
                platWinSleep(delayMs);
            else if (stallOutside)
                stallNow = true;
            else
                while (exists(stallFile)) platWinSleep(10);
        }
    } else if (cd->code == RTZ_MON_DATA && cd->length >= 8) {
        say("mon " + std::to_string(static_cast<int32_t>(platLoadLe32(b))) + " " + std::to_string(platLoadLe32(b + 4)) +
            " " + std::to_string(cd->length) + " " + textOf(b + 8, cd->length - 8));
    } else if (cd->code == RTZ_MON_LIST_PART) {
        for (uint32_t at = 0; at < cd->length;) {
            if (b[at] == 'C' && at + 45 <= cd->length) {
                say("C " + std::to_string(platLoadLe32(b + at + 1)) + " " + ctxText(b + at + 5));
                at += 45;
            } else if (b[at] == 'R' && at + 86 <= cd->length) {
                say("R " + std::to_string(static_cast<int32_t>(platLoadLe32(b + at + 1))) + " " + ctxText(b + at + 5) +
                    " " + (b[at + 45] != 0 ? ctxText(b + at + 46) : "-"));
                at += 86;
            } else {
                say("bad record at " + std::to_string(at));
                break;
            }
        }
    } else if (cd->code == RTZ_MON_LIST_END && cd->length == 8) {
        say("end " + std::to_string(platLoadLe32(b)) + " " + std::to_string(platLoadLe32(b + 4)));
        listEnded = true;
    }
    return 0;
}

void announce(const char *host, int32_t w4) {
    rawInit(daemonWindow, self);
    rawContext(daemonWindow, self, host, w4);
}

intptr_t sendText(int32_t kind, const std::string &text) {
    return rawSendText(daemonWindow, self, kind, "member", 1, text);
}

FILE *openOut(const char *path) {
    FILE *f = fopen(path, "ab");
    if (f == nullptr) exit(2);
    return f;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2) return 2;
    std::string mode = argv[1];
    out = stdout;
    PlatWindowClass cls{"rtzmember", proc, 0, nullptr};
    if (!platRegisterClass(&cls)) return 4;
    self = platCreateWindow("rtzmember", nullptr, PLAT_WS_POPUP);
    daemonWindow = platFindWindow("RTZ");
    if (self == 0 || daemonWindow == 0) return 4;

    if (mode == "listen" && argc >= 6) {
        out = openOut(argv[2]);
        stallFile = argc >= 7 ? argv[6] : nullptr;
        stallOutside = argc >= 8 && std::strcmp(argv[7], "outside") == 0;
        delayMs = argc >= 8 ? static_cast<uint32_t>(strtoul(argv[7], nullptr, 10)) : 0;
        const char *times = std::strchr(argv[5], 'x');
        announce(argv[3], atoi(argv[4]));
        for (long i = 0, n = times != nullptr ? atol(times + 1) : 1; i < n; i++)
            rawRegister(daemonWindow, self, argv[3], atoi(argv[4]), atoi(argv[5]));
        say("ready " + std::to_string(self));
        PlatMsg m;
        while (platGetMessage(&m) > 0) {
            platTranslateMessage(&m);
            platDispatchMessage(&m);
            if (stallNow) {
                while (exists(stallFile)) platWinSleep(10);
                stallNow = false;
            }
        }
        return 0;
    }
    if (mode == "send" && argc == 4) return sendText(atoi(argv[2]), argv[3]) == RTZ_RESULT_REFUSED ? 3 : 0;
    if (mode == "send" && argc == 6) {
        int status = 0;
        for (long i = 0, n = atol(argv[4]); i < n; i++) {
            if (i > 0) platWinSleep(static_cast<uint32_t>(strtoul(argv[5], nullptr, 10)));
            if (sendText(atoi(argv[2]), std::string(argv[3]) + "." + std::to_string(i)) == RTZ_RESULT_REFUSED)
                status = 3;
        }
        return status;
    }
    if (mode == "flood" && argc == 5) {
        out = openOut(argv[2]);
        int n = atoi(argv[4]);
        for (int i = 0; i < n; i++) {
            std::string text = "f" + std::to_string(i) + "." + std::string(1700, 'x');
            if (sendText(atoi(argv[3]), text) == RTZ_RESULT_REFUSED) say("refused " + std::to_string(i));
        }
        say("done");
        return 0;
    }
    if (mode == "contexts" && (argc == 4 || argc == 5)) {
        // Each CONTEXT binds to the window its sender's INIT announced, and a
        // window holds a bounded number: so one window (and one INIT) per
        // PER contexts, all INITs first, while no context waits for a notice.
        long n = atol(argv[2]), per = argc == 5 ? atol(argv[4]) : 1000;
        if (n < 1 || per < 1) return 2;
        long windows = (n + per - 1) / per;
        std::vector<PlatHwnd> own(static_cast<size_t>(windows), self);
        for (size_t w = 1; w < own.size(); w++)
            if ((own[w] = platCreateWindow("rtzmember", nullptr, PLAT_WS_POPUP)) == 0) return 4;
        for (PlatHwnd w : own) rawInit(daemonWindow, w);
        long taken = 0, refused = 0;
        for (long i = 0; i < n; i++)
            (rawContext(daemonWindow, own[static_cast<size_t>(i / per)], argv[3], 1) == RTZ_RESULT_REFUSED ? refused
                                                                                                           : taken)++;
        printf("taken %ld refused %ld\n", taken, refused);
        return 0;
    }
    if ((mode == "monitor" || mode == "list") && argc == 3) {
        out = openOut(argv[2]);
        monitorWindow = platFindWindow(RTZ_MONITOR_TITLE);
        if (monitorWindow == 0) return 5;
        uint32_t code = mode == "monitor" ? RTZ_MON_JOIN : RTZ_MON_LIST;
        intptr_t r = platSendCopyData(monitorWindow, self, code, nullptr, 0);
        say("result " + std::to_string(static_cast<long>(r)));
        if (mode == "monitor") say("ready " + std::to_string(self));
        PlatMsg m;
        uint32_t t0 = platTickCount();
        while (!(mode == "list" && listEnded) && platTickCount() - t0 < 60000 && platGetMessage(&m) > 0) {
            platTranslateMessage(&m);
            platDispatchMessage(&m);
        }
        return 0;
    }
    return 2;
}
