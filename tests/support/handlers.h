// The handlers' test bench: a fresh trace file per test, the fake window
// system, request payloads built from IPC records, and a check that both
// lists are well linked.
// (Shared test helpers: tests/support/<what>.h, <what>.cpp where there is code.)
#pragma once

#include "daemon/rtz.h"
#include "daemon/rtzdispatch.h"
#include "daemon/rtzhandlers.h"
#include "daemon/rtzqueue.h"
#include "daemon/rtztrace.h"
#include "ipc/ipcwire.h"
#include "platform/fake/platfake.h"
#include "platform/platbytes.h"
#include "znlib/mem/znmem.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#ifdef _WIN32
#include <direct.h>
#include <process.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

typedef std::vector<unsigned char> Bytes;

// A context id by value: words 0-3, host, word4, word5.
struct Ctx {
    int32_t w0, w1, w2, w3;
    const char *host;
    int32_t w4, w5;
};

inline IpcContextId *newCtx(const Ctx &c) { return IpcContextIdNew(c.w0, c.w1, c.w2, c.w3, c.host, c.w4, c.w5); }

inline IpcContextId ctxValue(const Ctx &c) {
    IpcContextId id = {};
    id.word0 = c.w0;
    id.word1 = c.w1;
    id.word2 = c.w2;
    id.word3 = c.w3;
    std::strncpy(id.hostName, c.host != nullptr ? c.host : "", IpcHostNameMax);
    id.word4 = c.w4;
    id.word5 = c.w5;
    return id;
}

// The encoding of a message (which the function frees).
inline Bytes encodeAndFree(IpcMessage *msg) {
    uint32_t size = 0;
    EXPECT_TRUE(IpcMessageWireSize(msg, &size));
    Bytes out(size);
    IpcWireBuffer buf;
    IpcWireBufferInit(&buf, out.data(), size);
    EXPECT_NE(IpcEncodeMessage(msg, &buf, nullptr), nullptr);
    IpcMessageFree(msg);
    return out;
}

// An INIT payload: the announcing window's handle as a little-endian word.
inline Bytes initPayload(PlatHwnd window) {
    Bytes out(4);
    platStoreLe32(out.data(), window);
    return out;
}

// A 60-byte CONTEXT payload: link words (junk), two kept words, a window
// word (ignored) and the context id image.
inline Bytes contextPayload(const Ctx &c, uint32_t junk = 0) {
    Bytes out(RTZ_CONTEXT_PAYLOAD, 0);
    for (int i = 0; i < 20; i++) out[i] = static_cast<unsigned char>(junk >> (8 * (i % 4)));
    IpcContextId id = ctxValue(c);
    IpcContextIdStore(&id, out.data() + 20);
    return out;
}

// REGISTER / UNREGISTER payload: a message holding a dispatch id.
inline Bytes dispatchPayload(int32_t kind, const Ctx &context, const Ctx *senderPattern) {
    IpcMessage *msg = IpcMessageNew();
    msg->type = IpcTypeDispatchId;
    // Built by hand: the constructor refuses the kinds not above 0 that
    // tests send on purpose.
    IpcDispatchId *id = static_cast<IpcDispatchId *>(znCalloc(1, sizeof(IpcDispatchId), IpcTagDispatch));
    id->kind = kind;
    id->context = newCtx(context);
    id->senderPattern = senderPattern != nullptr ? newCtx(*senderPattern) : nullptr;
    msg->payload.dispatchId = id;
    return encodeAndFree(msg);
}

// MULTICAST SEND payload: an outer message of outerKind holding the inner
// message (kind, source, destination; a string payload when text is given).
inline Bytes sendPayload(int32_t outerKind, int32_t kind, const Ctx &source, const Ctx &destination, const char *text) {
    IpcMessage *inner = IpcMessageNew();
    inner->kind = kind;
    inner->source = newCtx(source);
    inner->destination = newCtx(destination);
    if (text != nullptr) {
        inner->type = IpcTypeString;
        size_t n = std::strlen(text) + 1;
        inner->payload.text = static_cast<char *>(znMalloc(static_cast<uint32_t>(n), IpcTagNetworkString));
        std::memcpy(inner->payload.text, text, n);
    }
    IpcMessage *outer = IpcMessageNew();
    outer->kind = outerKind;
    outer->type = IpcTypeMessage;
    outer->payload.message = inner;
    return encodeAndFree(outer);
}

// SHUTDOWN payload: a message holding a context id.
inline Bytes shutdownPayload(const Ctx &c) {
    IpcMessage *msg = IpcMessageNew();
    msg->type = IpcTypeContextId;
    msg->payload.contextId = newCtx(c);
    return encodeAndFree(msg);
}

// True when both lists are walkable both ways with consistent links, the
// heads have no predecessor, and neither is longer than limit.
inline bool listsWellLinked(size_t limit = 100000) {
    size_t n = 0;
    const ClientContext *prevC = nullptr;
    for (const ClientContext *c = RtzState.TheContextList; c != nullptr; prevC = c, c = c->next)
        if (c->prev != prevC || ++n > limit) return false;
    n = 0;
    const IpcDispatchId *prevD = nullptr;
    for (const IpcDispatchId *d = RtzState.TheDispatchList; d != nullptr; prevD = d, d = d->next)
        if (d->prev != prevD || d->context == nullptr || ++n > limit) return false;
    return true;
}

inline size_t contextCount() {
    size_t n = 0;
    for (const ClientContext *c = RtzState.TheContextList; c != nullptr; c = c->next) n++;
    return n;
}

inline size_t dispatchCount() {
    size_t n = 0;
    for (const IpcDispatchId *d = RtzState.TheDispatchList; d != nullptr; d = d->next) n++;
    return n;
}

// Every test: a fresh, empty trace file, the fake window system and an empty
// daemon.
class Handlers : public ::testing::Test {
  protected:
    void SetUp() override {
#ifdef _WIN32
        char base[MAX_PATH];
        GetTempPathA(sizeof base, base);
        for (unsigned i = 0;; i++) {
            dir = std::string(base) + "rtzh" + std::to_string(_getpid()) + "_" + std::to_string(i);
            if (_mkdir(dir.c_str()) == 0) break;
        }
        path = dir + "\\rtz.out";
#else
        char tmpl[] = "/tmp/rtzh-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        path = dir + "/rtz.out";
#endif
        clearTrace();
        RtzTraceSetPath(path.c_str());
        platFakeInstall();
        // Nothing a test before left behind: its queue, lists and windows.
        RtzState.hWndMain = 0;
        RtzQueueReset();
        RtzHandlersReset();
        RtzDispatchStart();
    }
    void TearDown() override {
        std::remove(path.c_str());
#ifdef _WIN32
        _rmdir(dir.c_str());
#else
        rmdir(dir.c_str());
#endif
    }
    void clearTrace() {
        FILE *f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fclose(f);
    }
    // The trace lines without their " at time N" ends; every line must have
    // the CR LF end.
    std::vector<std::string> traced() const {
        std::vector<std::string> out;
        std::string all;
        if (FILE *f = std::fopen(path.c_str(), "rb")) {
            char buf[4096];
            size_t n;
            while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) all.append(buf, n);
            std::fclose(f);
        }
        size_t start = 0;
        for (size_t nl; (nl = all.find("\r\n", start)) != std::string::npos; start = nl + 2) {
            std::string line = all.substr(start, nl - start);
            out.push_back(line.substr(0, line.rfind(" at time ")));
        }
        EXPECT_EQ(start, all.size()) << "a line without its CR LF";
        return out;
    }
    std::string dir, path;
};

// "RTZ:  text   field   number", as the trace writes a line.
inline std::string line(const std::string &text, const char *field, uint32_t number) {
    return "RTZ:  " + text + "   " + (field != nullptr ? field : "(null)") + "   " + std::to_string(number);
}

// An address as the handlers write it: upper-case hexadecimal, whole.
inline std::string hexAddress(const void *p) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%llX", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(p)));
    return buf;
}
