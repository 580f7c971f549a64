// rtzc: the command-line client of the daemon. For now it finds the daemon,
// sends raw requests, waits for the daemon's window and asks it to close.
#include "tools/rtzc/rtzclient.h"

#include "platform/platform.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

const char usage[] =
    "usage: rtzc raw CODE [-t TEXT | -x HEX | -n] [-s SENDER]\n"
    "           send one WM_COPYDATA request: dwData CODE, the bytes of TEXT or\n"
    "           of HEX (pairs of hex digits), or no payload at all (-n, the\n"
    "           default); the word parameter is SENDER, else this client's window\n"
    "       rtzc find            print the daemon's window handle\n"
    "       rtzc wait [MS]       wait up to MS ms (default 10000) for the daemon\n"
    "       rtzc close           ask the daemon's window to close\n"
    "exit status: 0 done, 1 no daemon or not delivered, 2 usage\n";

int fail(const char *what) {
    fprintf(stderr, "rtzc: %s\n", what);
    return 2;
}

bool parseNumber(const char *text, uint32_t *out) {
    char *end = nullptr;
    unsigned long long v = strtoull(text, &end, 0);
    if (end == text || *end != '\0' || v > 0xFFFFFFFFull) return false;
    *out = static_cast<uint32_t>(v);
    return true;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

int cmdRaw(int argc, char **argv) {
    uint32_t code = 0;
    if (argc < 1 || !parseNumber(argv[0], &code)) return fail("raw needs a numeric CODE");
    unsigned char *data = nullptr;
    uint32_t length = 0;
    uint32_t sender = 0;
    bool haveSender = false;
    int status = 0;
    for (int i = 1; i < argc && status == 0; i++) {
        if (strcmp(argv[i], "-n") == 0) {
            free(data);
            data = nullptr;
            length = 0;
        } else if (strcmp(argv[i], "-t") == 0 && i + 1 < argc) {
            free(data);
            length = static_cast<uint32_t>(strlen(argv[++i]));
            data = static_cast<unsigned char *>(malloc(length + 1));
            if (data != nullptr) memcpy(data, argv[i], length);
        } else if (strcmp(argv[i], "-x") == 0 && i + 1 < argc) {
            const char *hex = argv[++i];
            size_t n = strlen(hex);
            free(data);
            data = static_cast<unsigned char *>(malloc(n / 2 + 1));
            length = 0;
            if (n % 2 != 0) status = fail("HEX needs pairs of hex digits");
            for (size_t k = 0; status == 0 && data != nullptr && k < n; k += 2) {
                int hi = hexDigit(hex[k]), lo = hexDigit(hex[k + 1]);
                if (hi < 0 || lo < 0) status = fail("HEX needs pairs of hex digits");
                data[length++] = static_cast<unsigned char>(hi << 4 | lo);
            }
        } else if (strcmp(argv[i], "-s") == 0 && i + 1 < argc) {
            if (!parseNumber(argv[++i], &sender)) status = fail("SENDER must be a number");
            haveSender = true;
        } else {
            status = fail("unknown option to raw");
        }
    }
    if (status == 0) {
        PlatHwnd daemon = RtzClientFindDaemon();
        if (!haveSender) sender = RtzClientCreateWindow(nullptr);
        if (daemon == 0) {
            fprintf(stderr, "rtzc: no daemon window \"RTZ\" found\n");
            status = 1;
        } else if (!RtzClientSendRaw(daemon, sender, code, data, length)) {
            fprintf(stderr, "rtzc: request not delivered: %s\n", platWinError());
            status = 1;
        }
    }
    free(data);
    return status;
}

int cmdWait(int argc, char **argv) {
    uint32_t limit = 10000;
    if (argc > 0 && !parseNumber(argv[0], &limit)) return fail("MS must be a number");
    uint32_t start = platTickCount();
    for (;;) {
        PlatHwnd daemon = RtzClientFindDaemon();
        uint32_t elapsed = platTickCount() - start;
        if (daemon != 0) {
            printf("%u\n", static_cast<unsigned>(elapsed));
            return 0;
        }
        if (elapsed >= limit) {
            fprintf(stderr, "rtzc: no daemon after %u ms\n", static_cast<unsigned>(limit));
            return 1;
        }
        platWinSleep(2);
    }
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        fputs(usage, stderr);
        return 2;
    }
    const char *cmd = argv[1];
    if (strcmp(cmd, "raw") == 0) return cmdRaw(argc - 2, argv + 2);
    if (strcmp(cmd, "wait") == 0) return cmdWait(argc - 2, argv + 2);
    if (strcmp(cmd, "find") == 0 || strcmp(cmd, "close") == 0) {
        PlatHwnd daemon = RtzClientFindDaemon();
        if (daemon == 0) {
            fprintf(stderr, "rtzc: no daemon window \"RTZ\" found\n");
            return 1;
        }
        if (cmd[0] == 'f') {
            printf("%u\n", static_cast<unsigned>(daemon));
            return 0;
        }
        return platPostMessage(daemon, PLAT_WM_CLOSE, 0, 0) ? 0 : 1;
    }
    fputs(usage, stderr);
    return 2;
}
