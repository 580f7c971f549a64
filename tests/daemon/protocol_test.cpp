// The protocol's and the catalog file's numbers as literals: the daemon, the
// client library, zmbc and the catalog reader all take them from one header
// each (the monitor window's record sizes from ipc/ipcmon.h), so a slip there
// would go unseen by tests that use the same header.
#include "ipc/ipcmon.h"
#include "ipc/rtzproto.h"
#include "znlib/msg/zncatfmt.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

struct Pinned {
    const char *name;  // the constant
    long long value;   // what it is
    long long want;    // what the peers and the files rely on
};

const Pinned pinned[] = {
    {"RTZ_REQ_INIT", RTZ_REQ_INIT, 1824},
    {"RTZ_REQ_REGISTER", RTZ_REQ_REGISTER, 1825},
    {"RTZ_REQ_UNREGISTER", RTZ_REQ_UNREGISTER, 1826},
    {"RTZ_REQ_SEND", RTZ_REQ_SEND, 1827},
    {"RTZ_REQ_SHUTDOWN", RTZ_REQ_SHUTDOWN, 1828},
    {"RTZ_REQ_CONTEXT", RTZ_REQ_CONTEXT, 1829},
    {"RTZ_REQ_DATA", RTZ_REQ_DATA, 1833},
    {"RTZ_MSG_INIT", RTZ_MSG_INIT, 1824},
    {"RTZ_INIT_WPARAM", RTZ_INIT_WPARAM, 5700},
    {"RTZ_REQUEST_BUFFER", RTZ_REQUEST_BUFFER, 2048},
    {"RTZ_CONTEXT_PAYLOAD", RTZ_CONTEXT_PAYLOAD, 60},
    {"RTZ_CONTEXT_LINKS_OFFSET", RTZ_CONTEXT_LINKS_OFFSET, 0},
    {"RTZ_CONTEXT_WORDS_OFFSET", RTZ_CONTEXT_WORDS_OFFSET, 8},
    {"RTZ_CONTEXT_WINDOW_OFFSET", RTZ_CONTEXT_WINDOW_OFFSET, 16},
    {"RTZ_CONTEXT_ID_OFFSET", RTZ_CONTEXT_ID_OFFSET, 20},
    {"RTZ_RESULT_TAKEN", RTZ_RESULT_TAKEN, 0},
    {"RTZ_RESULT_REFUSED", RTZ_RESULT_REFUSED, -1},
    {"RTZ_MON_LIST", RTZ_MON_LIST, 1840},
    {"RTZ_MON_LIST_PART", RTZ_MON_LIST_PART, 1841},
    {"RTZ_MON_LIST_END", RTZ_MON_LIST_END, 1842},
    {"RTZ_MON_JOIN", RTZ_MON_JOIN, 1843},
    {"RTZ_MON_LEAVE", RTZ_MON_LEAVE, 1844},
    {"RTZ_MON_DATA", RTZ_MON_DATA, 1845},
    {"RTZ_MON_CONTEXT_RECORD", RTZ_MON_CONTEXT_RECORD, 45},
    {"RTZ_MON_DISPATCH_RECORD", RTZ_MON_DISPATCH_RECORD, 86},
    {"RTZ_MON_PART_MAX", RTZ_MON_PART_MAX, 60000},
    {"RTZ_MON_END_SIZE", RTZ_MON_END_SIZE, 8},
    {"RTZ_MON_DATA_HEADER", RTZ_MON_DATA_HEADER, 8},
    {"RTZ_MON_TAG_CONTEXT", RTZ_MON_TAG_CONTEXT, 'C'},
    {"RTZ_MON_TAG_REGISTRATION", RTZ_MON_TAG_REGISTRATION, 'R'},
    {"ZN_CATALOG_MAGIC", ZN_CATALOG_MAGIC, 0x00010203},
    {"ZN_CATALOG_MAX_MESSAGES", ZN_CATALOG_MAX_MESSAGES, 200000},
    {"ZN_CATALOG_HEADER_LONGS", ZN_CATALOG_HEADER_LONGS, 15},
};

TEST(Protocol, NumbersArePinned) {
    for (const Pinned &p : pinned) EXPECT_EQ(p.value, p.want) << p.name;
    EXPECT_STREQ(RTZ_MONITOR_TITLE, "RTZ monitor");
    EXPECT_STREQ(RTZ_DAEMON_TITLE, "RTZ");
}

}  // namespace
