// A desktop peer for the hostile-peer tests: it does to the daemon's windows
// what any process of the desktop may do, and floods it with timed requests.
//   rtzhostile copydata TITLE CODE BYTES   (Win32) one WM_COPYDATA of BYTES bytes
//                                          to the window TITLE, waiting at most 5 s
//                                          for its answer; prints its outcome
//   rtzhostile settext TITLE TEXT          (Win32) SetWindowTextA on the window TITLE
//   rtzhostile post TITLE MSG WPARAM LPARAM N
//                                          posts the message N times to the window TITLE
//   rtzhostile flood OUT KIND N PREFIX W4 GO
//                                          writes "ready", waits for the file GO, then sends
//                                          "PREFIX.0" .. "PREFIX.N-1" of KIND from
//                                          0.0.0.0@flood/W4.0, timing each, and writes
//                                          "quarter" once N/4 are sent; then "start
//                                          TICK", one line per send, "t I MS" (taken),
//                                          "r I MS" (refused) or "o I MS" (any other
//                                          result), "end TICK" and "done"
//   rtzhostile pair OUT KIND GO            writes "ready", waits for the file GO, then
//                                          joins as a listener of KIND and sends one
//                                          message of KIND from another context; writes
//                                          "start TICK", each request's "NAME MS RESULT"
//                                          and "served MS" (from the first request to the
//                                          delivery) or "not served"
// Exit status: 0 done, 2 usage, 4 no window (its own or TITLE), 5 GO never came.
#include "ipc/ipcwire.h"
#include "ipc/rtzproto.h"
#include "platform/platform.h"
#include "platform/platwin.h"
#include "tests/support/rawreq.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

constexpr uint32_t kWaitMs = 120000;  // for GO and for the pair's delivery: catches hangs only

const char *pairText = "pair.0";
uint32_t servedAt;  // the pair's delivery: its tick, 0 before

bool exists(const char *path) {
    FILE *f = fopen(path, "rb");
    if (f != nullptr) fclose(f);
    return f != nullptr;
}

intptr_t proc(PlatHwnd hwnd, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    if (msg == RTZ_MSG_INIT && wParam == RTZ_INIT_WPARAM) return 0;
    if (msg != PLAT_WM_COPYDATA || lParam == 0) return platDefWindowProc(hwnd, msg, wParam, lParam);
    const PlatCopyData *cd = reinterpret_cast<const PlatCopyData *>(lParam);
    if (cd->code == RTZ_REQ_DATA) {
        IpcMessage *m = IpcDecodeMessage(static_cast<const unsigned char *>(cd->data), cd->length, nullptr);
        if (m != nullptr && m->type == IpcTypeString && std::string(m->payload.text) == pairText && servedAt == 0)
            servedAt = platTickCount();
        IpcMessageFree(m);
    }
    return 0;
}

// Writes "ready" and waits for the file go; false when it did not come.
bool readyThenGo(FILE *out, const char *go) {
    fputs("ready\n", out);
    fflush(out);
    for (uint32_t t0 = platTickCount(); !exists(go); platWinSleep(2))
        if (platTickCount() - t0 > kWaitMs) return false;
    return true;
}

int flood(PlatHwnd daemon, PlatHwnd self, FILE *out, int32_t kind, int n, const std::string &prefix, int32_t w4,
          const char *go) {
    if (!readyThenGo(out, go)) return 5;
    struct Sent {
        char outcome;  // 't' taken, 'r' refused, 'o' another result
        uint32_t ms;
    };
    std::vector<Sent> sent;
    sent.reserve(static_cast<size_t>(n));
    uint32_t start = platTickCount();
    for (int i = 0; i < n; i++) {
        if (i == n / 4) {  // a quarter sent: the test may start what joins mid-flood
            fputs("quarter\n", out);
            fflush(out);
        }
        uint32_t t0 = platTickCount();
        intptr_t r = rawSendText(daemon, self, kind, "flood", w4, prefix + "." + std::to_string(i));
        char outcome = r == RTZ_RESULT_TAKEN ? 't' : r == RTZ_RESULT_REFUSED ? 'r' : 'o';
        sent.push_back(Sent{outcome, platTickCount() - t0});
    }
    uint32_t end = platTickCount();
    fprintf(out, "start %u\n", static_cast<unsigned>(start));
    for (size_t i = 0; i < sent.size(); i++)
        fprintf(out, "%c %zu %u\n", sent[i].outcome, i, static_cast<unsigned>(sent[i].ms));
    fprintf(out, "end %u\ndone\n", static_cast<unsigned>(end));
    return 0;
}

int pair(PlatHwnd daemon, PlatHwnd self, FILE *out, int32_t kind, const char *go) {
    if (!readyThenGo(out, go)) return 5;
    uint32_t start = platTickCount();
    fprintf(out, "start %u\n", static_cast<unsigned>(start));
    auto timed = [&](const char *name, intptr_t (*request)(PlatHwnd, PlatHwnd, int32_t)) {
        uint32_t t0 = platTickCount();
        intptr_t r = request(daemon, self, kind);
        fprintf(out, "%s %u %ld\n", name, static_cast<unsigned>(platTickCount() - t0), static_cast<long>(r));
    };
    timed("init", [](PlatHwnd d, PlatHwnd s, int32_t) { return rawInit(d, s); });
    timed("context", [](PlatHwnd d, PlatHwnd s, int32_t) { return rawContext(d, s, "pair", 1); });
    timed("register", [](PlatHwnd d, PlatHwnd s, int32_t k) { return rawRegister(d, s, "pair", 1, k); });
    timed("send", [](PlatHwnd d, PlatHwnd s, int32_t k) { return rawSendText(d, s, k, "pairsend", 2, pairText); });
    // The delivery may come while the send waits, or later as a sent message
    // that GetMessage serves without returning: the timer's posted WM_TIMER
    // makes the loop look again.
    platSetTimer(self, 1, 20);
    PlatMsg m;
    while (servedAt == 0 && platTickCount() - start < kWaitMs && platGetMessage(&m) > 0) {
        platTranslateMessage(&m);
        platDispatchMessage(&m);
    }
    if (servedAt != 0)
        fprintf(out, "served %u\n", static_cast<unsigned>(servedAt - start));
    else
        fputs("not served\n", out);
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2) return 2;
    std::string mode = argv[1];
#ifdef _WIN32
    if (mode == "copydata" && argc == 5) {
        HWND to = FindWindowA(nullptr, argv[2]);
        if (to == nullptr) return 4;
        std::string payload(strtoul(argv[4], nullptr, 10), 'a');
        COPYDATASTRUCT cds{strtoul(argv[3], nullptr, 10), static_cast<DWORD>(payload.size()), &payload[0]};
        DWORD_PTR result = 0;
        DWORD t0 = GetTickCount();
        LRESULT ok =
            SendMessageTimeoutA(to, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cds), SMTO_NORMAL, 5000, &result);
        printf("sent %lu bytes: returned %ld, result %ld, error %lu, after %lu ms\n",
               static_cast<unsigned long>(payload.size()), static_cast<long>(ok), static_cast<long>(result),
               static_cast<unsigned long>(GetLastError()), static_cast<unsigned long>(GetTickCount() - t0));
        return 0;
    }
    if (mode == "settext" && argc == 4) {
        HWND to = FindWindowA(nullptr, argv[2]);
        if (to == nullptr) return 4;
        printf("SetWindowTextA returned %d\n", SetWindowTextA(to, argv[3]));
        return 0;
    }
#endif
    if (mode == "post" && argc == 7) {
        PlatHwnd to = platFindWindow(argv[2]);
        if (to == 0) return 4;
        int n = atoi(argv[6]), posted = 0;
        for (int i = 0; i < n; i++)
            posted += platPostMessage(to, static_cast<uint32_t>(strtoul(argv[3], nullptr, 10)),
                                      static_cast<uintptr_t>(strtoul(argv[4], nullptr, 10)),
                                      static_cast<intptr_t>(strtol(argv[5], nullptr, 10)))
                          ? 1
                          : 0;
        printf("posted %d of %d\n", posted, n);
        return posted == n ? 0 : 1;
    }
    if ((mode == "flood" && argc == 8) || (mode == "pair" && argc == 5)) {
        PlatWindowClass cls{"rtzhostile", proc, 0, nullptr};
        PlatHwnd self = platRegisterClass(&cls) ? platCreateWindow("rtzhostile", nullptr, PLAT_WS_POPUP) : 0;
        PlatHwnd daemon = platFindWindow("RTZ");
        if (self == 0 || daemon == 0) return 4;
        FILE *out = fopen(argv[2], "wb");
        if (out == nullptr) return 2;
        int32_t kind = atoi(argv[3]);
        int status = mode == "flood" ? flood(daemon, self, out, kind, atoi(argv[4]), argv[5], atoi(argv[6]), argv[7])
                                     : pair(daemon, self, out, kind, argv[4]);
        fclose(out);
        return status;
    }
    return 2;
}
