// rtzbridge's journal of the messages taken from the broker.
#include "tools/rtzbridge/bridgejournal.h"

#include "platform/platbytes.h"
#include "tools/rtzbridge/bridgewire.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Open compares these bytes before it truncates or writes anything, so a file of at least header
// length that begins otherwise is refused and stays as it was.
constexpr unsigned char kMagic[4] = {'R', 'Z', 'J', '1'};

// Loops because pwrite may take only part of the bytes. A result of 0 counts as failure, which
// keeps the loop from spinning. On false, some of the bytes may already be in the file.
bool writeAt(int fd, const void *data, size_t n, uint64_t at) {
    const unsigned char *p = static_cast<const unsigned char *>(data);
    while (n > 0) {
        ssize_t w = pwrite(fd, p, n, static_cast<off_t>(at));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= static_cast<size_t>(w);
        at += static_cast<uint64_t>(w);
    }
    return true;
}

// The end of the file counts as failure too, so true means that all n bytes were filled.
bool readAt(int fd, void *data, size_t n, uint64_t at) {
    unsigned char *p = static_cast<unsigned char *>(data);
    while (n > 0) {
        ssize_t r = pread(fd, p, n, static_cast<off_t>(at));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        p += r;
        n -= static_cast<size_t>(r);
        at += static_cast<uint64_t>(r);
    }
    return true;
}

// Writes the whole header (runs and taken).
bool writeHeader(BridgeJournal *j) {
    unsigned char h[BRIDGE_JOURNAL_HEADER] = {};
    memcpy(h, kMagic, 4);
    platStoreLe32(h + 4, static_cast<uint32_t>(j->runCount));
    platStoreLe64(h + 8, j->taken);
    // Eight runs end at byte 80; the rest of the header stays zero from the initializer.
    for (int i = 0; i < j->runCount; i++) platStoreLe64(h + 16 + 8 * i, j->runs[i]);
    return writeAt(j->fd, h, sizeof h, 0);
}

// Call it straight after the failing call, since it reads errno, and with the lock held. Open
// clears the flag again.
void failOnce(BridgeJournal *j, const char *what) {
    if (j->failed) return;
    j->failed = true;
    fprintf(stderr, "rtzbridge: cannot %s the journal: %s; what the broker hands over is not kept across a kill\n",
            what, strerror(errno));
}

}  // namespace

// The lock is held to the end, also while seen runs, so seen must not call any journal function:
// the mutex is not recursive.
bool BridgeJournalOpen(BridgeJournal *j, const char *path, uint64_t runId, BridgeQueue *replay,
                       void (*seen)(void *context, const BridgeItem *item), void *context, char *why, size_t size) {
    std::lock_guard<std::mutex> hold(j->lock);
    j->records = j->taken = j->size = 0;
    j->failed = false;
    j->runs[0] = runId;
    j->runCount = 1;
    j->fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    struct stat st;
    if (j->fd < 0 || fstat(j->fd, &st) != 0) {
        snprintf(why, size, "cannot open the journal %s: %s", path, strerror(errno));
        if (j->fd >= 0) close(j->fd);
        j->fd = -1;
        return false;
    }
    // One bridge to a journal: a second would mark the other's records.
    if (flock(j->fd, LOCK_EX | LOCK_NB) != 0) {
        snprintf(why, size, "the journal %s is in use by another bridge (%s)", path, strerror(errno));
        close(j->fd);
        j->fd = -1;
        return false;
    }
    uint64_t fileSize = static_cast<uint64_t>(st.st_size);
    unsigned char h[BRIDGE_JOURNAL_HEADER];
    // A file shorter than the header, such as one just created, holds no records and is started
    // afresh below.
    bool had = fileSize >= BRIDGE_JOURNAL_HEADER && readAt(j->fd, h, sizeof h, 0);
    if (had && memcmp(h, kMagic, 4) != 0) {
        snprintf(why, size, "%s is not a journal of rtzbridge (move it away)", path);
        close(j->fd);
        j->fd = -1;
        return false;
    }
    uint64_t taken = 0;
    if (had) {
        uint32_t runs = platLoadLe32(h + 4);
        // The count comes from the file; the cap keeps the loop inside the header's run ids.
        if (runs > BRIDGE_JOURNAL_RUNS) runs = BRIDGE_JOURNAL_RUNS;
        for (uint32_t i = 0; i < runs && j->runCount < BRIDGE_JOURNAL_RUNS; i++) {
            uint64_t r = platLoadLe64(h + 16 + 8 * i);
            // With eight runs saved and a new runId, seven are kept and the oldest falls off.
            if (r != runId) j->runs[j->runCount++] = r;
        }
        taken = platLoadLe64(h + 8);
    }
    // The records: the taken ones to seen, the others onto replay; a record
    // cut short or out of bounds ends the file there.
    uint64_t at = BRIDGE_JOURNAL_HEADER;
    uint64_t index = 0;
    // The subtraction cannot wrap: had means at least 96 bytes, and at moves only past records
    // checked to fit.
    while (had && fileSize - at >= 8) {
        unsigned char lengths[8];
        if (!readAt(j->fd, lengths, 8, at)) break;
        uint32_t topicLen = platLoadLe32(lengths), payloadLen = platLoadLe32(lengths + 4);
        // These bounds protect the two buffers below. A topic must stay under its maximum to leave
        // room for the terminator, and the sum is taken in 64 bits so that it cannot wrap.
        if (topicLen >= BRIDGE_TOPIC_MAX || payloadLen > BRIDGE_PAYLOAD_MAX ||
            fileSize - at - 8 < static_cast<uint64_t>(topicLen) + payloadLen)
            break;
        char topic[BRIDGE_TOPIC_MAX];
        unsigned char payload[BRIDGE_PAYLOAD_MAX];
        if (!readAt(j->fd, topic, topicLen, at + 8) || !readAt(j->fd, payload, payloadLen, at + 8 + topicLen)) break;
        topic[topicLen] = '\0';
        BridgeItem *item = BridgeItemNew(0, topic, payload, payloadLen);
        if (item == nullptr) break;
        // With taken at 3 and five records, records 0 to 2 go to seen and are freed here, while 3
        // and 4 go to replay.
        if (index < taken) {
            if (seen != nullptr) seen(context, item);
            BridgeItemFree(item);
        } else {
            BridgeQueuePushOver(replay, item);
        }
        index++;
        at += 8 + topicLen + payloadLen;
    }
    j->records = index;
    // The header may count more than the file holds: after a kill during emptying it may say 5
    // with no record left, and this makes it 0.
    j->taken = taken < index ? taken : index;
    j->size = had ? at : BRIDGE_JOURNAL_HEADER;
    // Cuts off a broken tail, or extends a new file to the header's length, so that the next
    // append directly follows the last whole record.
    if (ftruncate(j->fd, static_cast<off_t>(j->size)) != 0 || !writeHeader(j)) {
        snprintf(why, size, "cannot write the journal %s: %s", path, strerror(errno));
        close(j->fd);
        j->fd = -1;
        return false;
    }
    return true;
}

bool BridgeJournalAppend(BridgeJournal *j, const char *topic, const void *payload, uint32_t length) {
    std::lock_guard<std::mutex> hold(j->lock);
    if (j->fd < 0) return false;
    // Cuts a longer topic to the length that Open accepts when it reads the record back.
    size_t topicLen = strnlen(topic, BRIDGE_TOPIC_MAX - 1);
    if (length > BRIDGE_PAYLOAD_MAX) return false;
    unsigned char record[8 + BRIDGE_TOPIC_MAX + BRIDGE_PAYLOAD_MAX];
    platStoreLe32(record, static_cast<uint32_t>(topicLen));
    platStoreLe32(record + 4, length);
    memcpy(record + 8, topic, topicLen);
    if (length > 0) memcpy(record + 8 + topicLen, payload, length);
    size_t n = 8 + topicLen + length;
    // One write: a kill leaves the record whole or cut short, never mixed.
    if (!writeAt(j->fd, record, n, j->size)) {
        // The queue would run ahead of the records: no journal from here.
        failOnce(j, "write");
        close(j->fd);
        j->fd = -1;
        return false;
    }
    // Moves on only after a complete write. A topic of 5 bytes and a payload of 20 make 33 bytes,
    // so a first record at 96 puts the next at 129.
    j->size += n;
    j->records++;
    return true;
}

// Only a count is kept, so call this once per record, in the order of appending, and after the
// message is dealt with: a kill before it means the record is replayed.
void BridgeJournalTake(BridgeJournal *j) {
    std::lock_guard<std::mutex> hold(j->lock);
    if (j->fd < 0 || j->taken >= j->records) return;
    j->taken++;
    if (j->taken == j->records && j->size > BRIDGE_JOURNAL_COMPACT) {
        // Records first, then the count: a kill in between leaves no record
        // and a count that the next start cuts to none.
        j->records = j->taken = 0;
        j->size = BRIDGE_JOURNAL_HEADER;
        if (ftruncate(j->fd, static_cast<off_t>(j->size)) != 0 || !writeHeader(j)) failOnce(j, "empty");
        return;
    }
    unsigned char taken[8];
    platStoreLe64(taken, j->taken);
    // Stores the whole count, not a step, so a later successful write makes up for one that
    // failed.
    if (!writeAt(j->fd, taken, 8, 8)) failOnce(j, "mark a record in");
}

uint64_t BridgeJournalPending(BridgeJournal *j) {
    std::lock_guard<std::mutex> hold(j->lock);
    // Cannot wrap, as Open and Take keep taken at or below records.
    return j->records - j->taken;
}

void BridgeJournalClose(BridgeJournal *j) {
    std::lock_guard<std::mutex> hold(j->lock);
    // Closing also gives up the flock, so another bridge can then open the journal. A second call
    // does nothing.
    if (j->fd >= 0) close(j->fd);
    j->fd = -1;
}
