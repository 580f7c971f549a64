// IPC records: construction and copy normalisation, the pattern comparison,
// refused constructions and the errors they post, and whole-tree frees.
#include "ipc/ipcrec.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ipc/ipcerr.h"
#include "tests/support/ipc.h"
#include "rtz_config.h"
#include "znlib/mem/znmem.h"

namespace {

// The IPC error numbers on the posted list, newest first. A catalog error
// carries its number; the fixed text of a post without the catalog carries
// it in the text only.
std::vector<int32_t> postedNumbers() {
    // Returns the numbers in list order, so when one call posts two errors the later one comes
    // first.
    std::vector<int32_t> numbers;
    for (const ErrorObject *e = IpcErrorList; e != nullptr; e = e->next) {
        int n = e->number;
        // A number of 0 sends it to the text. An entry that yields no number there either becomes
        // -1, so it fails a comparison instead of vanishing from the result.
        if (n == 0 && (e->text == nullptr || sscanf(e->text, "  Ipc Error: %d:", &n) != 1)) n = -1;
        numbers.push_back(n);
    }
    return numbers;
}

// The name this process should use: RTZ_LOCAL_HOST from the environment when
// it is a good one (the tests may run under any), else the build's.
std::string localHost() {
    const char *set = getenv("RTZ_LOCAL_HOST");
    // An unusable setting is passed over just like a missing one, since IpcHostNameFault answers
    // null only for a good name.
    if (set != nullptr && set[0] != '\0' && IpcHostNameFault(set) == nullptr) return set;
    // The build's name is cut to the 15 characters a host name field can hold.
    return std::string(RTZ_LOCAL_HOST).substr(0, 15);
}

TEST(IpcRecords, ContextIdNewStoresMinusOneAsZero) {
    // Only -1 is replaced. The neighbours -2 and INT32_MIN are there to show that other negative
    // values are stored unchanged.
    IpcContextId *id = IpcContextIdNew(-1, -2, INT32_MIN, 5, nullptr, -1, INT32_MAX);
    EXPECT_EQ(id->word0, 0);
    EXPECT_EQ(id->word1, -2);
    EXPECT_EQ(id->word2, INT32_MIN);
    EXPECT_EQ(id->word3, 5);
    EXPECT_EQ(id->word4, 0);
    EXPECT_EQ(id->word5, INT32_MAX);
    // A null host name is stored as an empty one and not as the local host.
    EXPECT_STREQ(id->hostName, "");
    IpcContextIdFree(id);
}

TEST(IpcRecords, ContextIdNewHostNames) {
    struct Case {
        const char *given;
        // Only the exact token zhnmDFLT is replaced by the local name. One letter more, one letter
        // less or another case makes it an ordinary name, and names over 15 characters are cut
        // without an error.
        std::string stored;
    } cases[] = {
        {"zhnmDFLT", localHost()},
        {"zhnmDFLTx", "zhnmDFLTx"},
        {"zhnmDFL", "zhnmDFL"},
        {"ZHNMDFLT", "ZHNMDFLT"},
        {"", ""},
        {"exactly15chars!", "exactly15chars!"},
        {"sixteen-chars-xy", "sixteen-chars-x"},
        {"a much longer host name than fits", "a much longer h"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.given);
        IpcContextId *id = IpcContextIdNew(0, 0, 0, 0, c.given, 0, 0);
        EXPECT_EQ(std::string(id->hostName), c.stored);
        IpcContextIdFree(id);
    }
    // The name put in place of the token is the one IpcLocalHostName reports.
    EXPECT_EQ(std::string(IpcLocalHostName()), localHost());
}

TEST(IpcRecords, HostNamesThatCanBeLocalOnes) {
    struct Case {
        const char *name;
        // The expected texts are compared in full, so rewording a fault means changing this table.
        const char *fault;  // null: good
    } cases[] = {
        {"hosta", nullptr},
        {"exactly15chars!", nullptr},
        {"lab.rtz-3_B", nullptr},
        {"zhnmDFLTx", nullptr},
        {"sixteen-chars-xy", "longer than 15 characters"},
        {"", "empty"},
        {nullptr, "empty"},
        {"a/b", "holds a '/', a space or a control character"},
        {"host a", "holds a '/', a space or a control character"},
        {"tab\there", "holds a '/', a space or a control character"},
        {"del\x7f", "holds a '/', a space or a control character"},
        {"zhnmDFLT", "is the token zhnmDFLT"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name != nullptr ? c.name : "(null)");
        const char *got = IpcHostNameFault(c.name);
        // Null is mapped to a text on both sides because a std::string cannot be built from a null
        // pointer.
        EXPECT_EQ(std::string(got != nullptr ? got : "(good)"), std::string(c.fault != nullptr ? c.fault : "(good)"));
    }
    // The build's own name is good, and so is the one in use.
    EXPECT_EQ(IpcHostNameFault(IpcLocalHostName()), nullptr);
}

TEST(IpcRecords, ContextIdCopyNormalises) {
    // A record as a decoder leaves it: -1 words and the token kept.
    IpcContextId src = {-1, 2, -1, 4, "zhnmDFLT", -1, 6};
    // Copying applies the same rules as IpcContextIdNew: the three -1 words become 0 and the token
    // becomes the local host name. The source is not a byte for byte model of its copy.
    IpcContextId *copy = IpcContextIdCopy(&src);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->word0, 0);
    EXPECT_EQ(copy->word1, 2);
    EXPECT_EQ(copy->word2, 0);
    EXPECT_EQ(copy->word3, 4);
    EXPECT_EQ(std::string(copy->hostName), localHost());
    EXPECT_EQ(copy->word4, 0);
    EXPECT_EQ(copy->word5, 6);
    IpcContextIdFree(copy);

    // A field filled to the brim without its zero byte is read within it.
    IpcContextId full = {1, 1, 1, 1, {}, 1, 1};
    // Fills all 16 bytes, so a copy that looked for the zero byte would run on into word4. Only 15
    // characters may be taken.
    memset(full.hostName, 'h', sizeof full.hostName);
    copy = IpcContextIdCopy(&full);
    EXPECT_EQ(std::string(copy->hostName), std::string(15, 'h'));
    IpcContextIdFree(copy);

    // Copying null gives null and is not an error, so nothing is posted.
    EXPECT_EQ(IpcContextIdCopy(nullptr), nullptr);
    EXPECT_EQ(IpcErrorList, nullptr);
}

TEST(IpcRecords, ContextIdImageIsTheThirtyTwoBitLayout) {
    Bytes image;
    // Four cells, 16 raw bytes and two cells make 16 + 16 + 8 = 40 bytes. The bytes of 0x04030201
    // all differ, which exposes a wrong byte order.
    image.cells({0xFFFFFFFF, 2, 3, 0x04030201}).raw(std::string("zhnmDFLT\0\0\0\0\0\0\0\0", 16)).cells({5, 0x80000000});
    ASSERT_EQ(image.size(), (uint32_t)IpcContextIdImageSize);
    IpcContextId id;
    ASSERT_TRUE(IpcContextIdLoad(&id, image.data(), image.size()));
    // Loading does not normalise: the -1 and the token survive, and only a later copy replaces
    // them. That is what lets the store below give back the identical image.
    EXPECT_EQ(id.word0, -1);  // taken as it is
    EXPECT_EQ(id.word3, 0x04030201);
    EXPECT_STREQ(id.hostName, "zhnmDFLT");
    EXPECT_EQ(id.word4, 5);
    EXPECT_EQ(id.word5, INT32_MIN);
    uint8_t back[IpcContextIdImageSize];
    IpcContextIdStore(&id, back);
    EXPECT_EQ(std::vector<uint8_t>(back, back + sizeof back), image.vec());

    // A host name field without its zero byte is cut to 15 characters; a
    // short image is refused and leaves the record alone.
    std::vector<uint8_t> full = image.vec();
    // The host name field begins at offset 16, behind the four words.
    memset(full.data() + 16, 'n', 16);
    ASSERT_TRUE(IpcContextIdLoad(&id, full.data(), (uint32_t)full.size()));
    EXPECT_EQ(std::string(id.hostName), std::string(15, 'n'));
    // One byte short of 40. The name checked next is still the one from the load before.
    EXPECT_FALSE(IpcContextIdLoad(&id, full.data(), IpcContextIdImageSize - 1));
    EXPECT_EQ(std::string(id.hostName), std::string(15, 'n'));

    IpcContextIdStore(nullptr, back);
    // A null id is stored as 40 zero bytes, so a writer needs no special case for an absent one.
    EXPECT_EQ(std::vector<uint8_t>(back, back + sizeof back), std::vector<uint8_t>(IpcContextIdImageSize, 0));
}

// The result is a set of bits, one for each field that is equal: word0 is 1, word1 2, word2 4,
// word3 8, host name 16, word4 32 and word5 64, together 127. A zero field in the pattern matches
// anything, but adds its bit only if the candidate's field is zero too. Any other difference gives
// -1.
TEST(IpcRecords, CompareTable) {
    const IpcContextId zero = {};
    const IpcContextId full = {1, 2, 3, 4, "host", 5, 6};
    // Against the zero pattern its zero fields give 2 + 8 + 16 + 64 = 90. Used as the pattern
    // against full, its set fields give 1 + 4 + 32 = 37.
    const IpcContextId someZero = {1, 0, 3, 0, "", 5, 0};  // zero fields: word1, word3, host, word5
    const IpcContextId host7 = {0, 0, 0, 0, "", 7, 0};
    const IpcContextId other7 = {9, 9, 9, 9, "x", 7, 9};
    const IpcContextId other8 = {9, 9, 9, 9, "x", 8, 9};
    const IpcContextId upper = {1, 2, 3, 4, "HOST", 5, 6};
    const IpcContextId word5differs = {1, 2, 3, 4, "host", 5, 7};
    const IpcContextId hostTail = {1, 2, 3, 4, "host\0tail", 5, 6};  // bytes after the zero byte
    struct Case {
        const char *what;
        const IpcContextId *pattern;
        const IpcContextId *candidate;
        // A result of 0 is a match in which no field was equal, as with a null pattern, so callers
        // must test for -1 and not for zero.
        int32_t want;
    } cases[] = {
        {"identity", &full, &full, 127},
        {"null pattern", nullptr, &full, 0},
        {"null pattern and candidate", nullptr, nullptr, 0},
        {"null candidate", &full, nullptr, -1},
        {"zero pattern gives the candidate's zero fields", &zero, &someZero, 2 | 8 | 16 | 64},
        {"zero pattern against a full candidate", &zero, &full, 0},
        {"zero pattern against itself", &zero, &zero, 127},
        {"only word4 set matches word4", &host7, &other7, 32},
        {"only word4 set refuses another word4", &host7, &other8, -1},
        {"candidate zeros are no wildcards", &full, &someZero, -1},
        {"pattern zeros are", &someZero, &full, 1 | 4 | 32},
        {"host names compare by byte", &full, &upper, -1},
        {"last field differs", &full, &word5differs, -1},
        {"host names compare up to the zero byte", &full, &hostTail, 127},
        {"and so do patterns", &hostTail, &full, 127},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The order of the arguments matters, because only zeros in the first one act as
        // wildcards.
        EXPECT_EQ(IpcContextIdCompare(c.pattern, c.candidate), c.want);
    }
}

TEST(IpcRecords, DataTypeNames) {
    struct Case {
        int32_t type;
        const char *name;
    } cases[] = {{0, "Void; no data"},     {1, "Raw data!"},
                 {2, "Ipc message Id"},    {3, "Ipc channel Id"},
                 {4, "Ipc context Id"},    {5, "Ipc end point Id"},
                 {6, "Ipc dispatch Id"},   {7, "String"},
                 {8, "Character"},         {9, "Short"},
                 {10, "Unsigned short"},   {11, "Interger"},
                 {12, "Unsigned integer"}, {13, "Long"},
                 {14, "Unsigned long"}};
    // The names are matched exactly as spelled in the table.
    for (const Case &c : cases) EXPECT_STREQ(IpcDataTypeName(c.type), c.name) << c.type;
    // Valid types run from 0 to 14. Numbers on either side give null, which a caller has to handle
    // before printing.
    EXPECT_EQ(IpcDataTypeName(15), nullptr);
    EXPECT_EQ(IpcDataTypeName(-1), nullptr);
}

TEST(IpcRecords, HandlerWithRoutineZeroIsRefused) {
    // Routine 0 counts as no handler at all: the construction is refused and posts error 1073.
    EXPECT_EQ(IpcHandlerNew(0, 5), nullptr);
    EXPECT_EQ(postedNumbers(), std::vector<int32_t>{1073});
    IpcHandler *h = IpcHandlerNew(7, 8);
    IpcHandler *copy = IpcHandlerCopy(h);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, h);
    EXPECT_EQ(copy->routine, 7);
    EXPECT_EQ(copy->argument, 8);
    EXPECT_EQ(IpcHandlerCopy(nullptr), nullptr);
    IpcHandlerFree(copy);
    IpcHandlerFree(h);
    // Still the single error from the first line, so copying null and both frees posted nothing.
    EXPECT_EQ(postedNumbers(), std::vector<int32_t>{1073});
}

TEST(IpcRecords, DispatchIdNewRefusesBadKindOrMissingContext) {
    IpcContextId *ctx = IpcContextIdNew(1, 0, 0, 0, nullptr, 0, 0);
    // Kind 0, a negative kind and a missing context are each refused with the same number, 1037.
    EXPECT_EQ(IpcDispatchIdNew(0, ctx, nullptr, nullptr), nullptr);
    EXPECT_EQ(IpcDispatchIdNew(-3, ctx, nullptr, nullptr), nullptr);
    EXPECT_EQ(IpcDispatchIdNew(4, nullptr, nullptr, nullptr), nullptr);
    EXPECT_EQ(postedNumbers(), (std::vector<int32_t>{1037, 1037, 1037}));
    // The refused records stay the caller's: ctx is still usable.
    IpcDispatchId *d = IpcDispatchIdNew(1, ctx, nullptr, nullptr);
    ASSERT_NE(d, nullptr);
    // The dispatch id takes over the record itself and does not copy it, so the free below
    // releases ctx too and ctx must not be freed again.
    EXPECT_EQ(d->context, ctx);
    EXPECT_EQ(d->kind, 1);
    EXPECT_EQ(d->next, nullptr);
    EXPECT_EQ(d->prev, nullptr);
    IpcDispatchIdFree(d);
}

TEST(IpcRecords, DispatchIdCopyOfKindZeroPostsBothErrors) {
    IpcContextId ctx = {1, 2, 3, 4, "h", 5, 6};
    IpcContextId pattern = {0, 0, 0, 0, "", 5, 0};
    IpcHandler handler = {3, 4};
    IpcDispatchId src = {};
    src.kind = 0;
    src.context = &ctx;
    src.senderPattern = &pattern;
    src.handler = &handler;
    EXPECT_EQ(IpcDispatchIdCopy(&src), nullptr);
    // The failed construction inside the copy posts 1037 first and the copy then adds 1038. The
    // list is newest first, so 1038 leads.
    EXPECT_EQ(postedNumbers(), (std::vector<int32_t>{1038, 1037}));
    // A second refusal, once the error objects' storage is warm, leaves no
    // block behind: the copies of the context, the pattern and the handler
    // were given back.
    auto clearList = [] {
        // The list is detached before it is freed, so IpcErrorList never points at released
        // objects.
        ErrorObject *posted = IpcErrorList;
        IpcErrorList = nullptr;
        znErrFree(posted);
    };
    clearList();
    LiveBlocks blocks;
    // Taken after one refusal has already run, so storage the error objects keep for reuse is not
    // counted as a leak.
    long before = blocks.live();
    EXPECT_EQ(IpcDispatchIdCopy(&src), nullptr);
    clearList();
    EXPECT_EQ(blocks.live(), before);

    // A valid kind without a context fails by the same route and posts the same pair.
    src.kind = 2;
    src.context = nullptr;
    EXPECT_EQ(IpcDispatchIdCopy(&src), nullptr);
    EXPECT_EQ(postedNumbers(), (std::vector<int32_t>{1038, 1037}));
    EXPECT_EQ(IpcDispatchIdCopy(nullptr), nullptr);
    // The pair is unchanged, so copying a null dispatch id posts nothing.
    EXPECT_EQ(postedNumbers(), (std::vector<int32_t>{1038, 1037}));
}

TEST(IpcRecords, DispatchIdCopyIsDeepAndNormalised) {
    // The dispatch id owns the two context ids and the handler built here, so one free at the end
    // releases them all.
    IpcDispatchId *src = IpcDispatchIdNew(6, IpcContextIdNew(1, 2, 3, 4, "zhnmDFLT", 5, 6),
                                          IpcContextIdNew(0, 0, 0, 0, "", 5, 0), IpcHandlerNew(10, 11));
    ASSERT_NE(src, nullptr);
    src->context->word2 = -1;  // as a decoder could leave it
    // Links the record to itself, so a copy that followed next would never end or would carry the
    // link over.
    src->next = src;           // links are not copied
    IpcDispatchId *copy = IpcDispatchIdCopy(src);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->kind, 6);
    EXPECT_EQ(copy->next, nullptr);
    EXPECT_NE(copy->context, src->context);
    // The nested ids are copied by the context id rules, so the -1 set above arrives as 0.
    EXPECT_EQ(copy->context->word2, 0);
    EXPECT_EQ(std::string(copy->context->hostName), localHost());
    ASSERT_NE(copy->senderPattern, nullptr);
    EXPECT_NE(copy->senderPattern, src->senderPattern);
    EXPECT_EQ(copy->senderPattern->word4, 5);
    ASSERT_NE(copy->handler, nullptr);
    EXPECT_NE(copy->handler, src->handler);
    EXPECT_EQ(copy->handler->argument, 11);
    EXPECT_EQ(IpcErrorList, nullptr);
    IpcDispatchIdFree(copy);
    // The link to itself is removed before the record is freed.
    src->next = nullptr;
    IpcDispatchIdFree(src);
}

TEST(IpcRecords, DispatchIdCopyDropsAHandlerWithRoutineZero) {
    IpcContextId ctx = {1, 0, 0, 0, "", 0, 0};
    IpcHandler handler = {0, 9};
    IpcDispatchId src = {};
    src.kind = 3;
    src.context = &ctx;
    src.handler = &handler;
    // A bad handler does not sink the whole copy, unlike a bad kind or a missing context. The copy
    // goes through without it, and 1073 is the only sign.
    IpcDispatchId *copy = IpcDispatchIdCopy(&src);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->handler, nullptr);
    EXPECT_EQ(copy->senderPattern, nullptr);
    EXPECT_EQ(postedNumbers(), std::vector<int32_t>{1073});
    IpcDispatchIdFree(copy);
}

TEST(IpcRecords, MessageNewIsEmpty) {
    IpcMessage *m = IpcMessageNew();
    IpcMessage zero = {};
    // Compares the whole struct as memory, so each field and any padding must be zero.
    EXPECT_EQ(memcmp(m, &zero, sizeof zero), 0);
    IpcMessageFree(m);
    IpcMessageFree(nullptr);
}

// Builds a message tree holding every kind of owned payload; the tree is
// (outer, type 2) -> (middle, type 2) -> (inner, type 6 dispatch id with a
// handler), plus siblings built apart for the other owning types.
IpcMessage *treeWithDispatch() {
    // Each record is handed to the one that contains it, so freeing the outer message alone must
    // release the tree.
    IpcMessage *inner = IpcMessageNew();
    inner->type = IpcTypeDispatchId;
    inner->source = IpcContextIdNew(1, 0, 0, 0, "in", 0, 0);
    inner->payload.dispatchId = IpcDispatchIdNew(2, IpcContextIdNew(2, 0, 0, 0, nullptr, 0, 0),
                                                 IpcContextIdNew(3, 0, 0, 0, nullptr, 0, 0), IpcHandlerNew(4, 5));
    IpcMessage *middle = IpcMessageNew();
    middle->type = IpcTypeMessage;
    middle->destination = IpcContextIdNew(6, 0, 0, 0, nullptr, 0, 0);
    middle->payload.message = inner;
    IpcMessage *outer = IpcMessageNew();
    outer->type = IpcTypeMessage;
    outer->source = IpcContextIdNew(7, 0, 0, 0, nullptr, 0, 0);
    outer->destination = IpcContextIdNew(8, 0, 0, 0, nullptr, 0, 0);
    outer->payload.message = middle;
    return outer;
}

TEST(IpcRecords, MessageFreeReleasesTheWholeTree) {
    LiveBlocks blocks;
    long before = blocks.live();
    IpcMessage *tree = treeWithDispatch();
    // The six context ids are the inner source, two in the dispatch id, the middle destination,
    // and the source and destination of the outer message. That makes 11 blocks in all.
    EXPECT_EQ(blocks.live() - before, 3 + 6 + 1 + 1);  // messages, context ids, dispatch id, handler
    IpcMessageFree(tree);
    EXPECT_EQ(blocks.live(), before);

    struct Case {
        int32_t type;
        void (*fill)(IpcMessage *);
    } cases[] = {
        {IpcTypeRaw, [](IpcMessage *m) { m->payload.raw = znCalloc(1, 10, "test raw"); }},
        {IpcTypeString, [](IpcMessage *m) { m->payload.text = static_cast<char *>(znCalloc(1, 4, "test text")); }},
        {IpcTypeContextId, [](IpcMessage *m) { m->payload.contextId = IpcContextIdNew(1, 1, 1, 1, "", 1, 1); }},
        {IpcTypeRaw, [](IpcMessage *) {}},  // an absent payload is nothing to free
        {IpcTypeMessage, [](IpcMessage *) {}},
        {IpcTypeDispatchId, [](IpcMessage *) {}},
    };
    for (const Case &c : cases) {
        IpcMessage *m = IpcMessageNew();
        // The type tells the free which payload member to release, so it has to agree with what
        // fill stores.
        m->type = c.type;
        c.fill(m);
        IpcMessageFree(m);
        EXPECT_EQ(blocks.live(), before) << c.type;
    }
}

TEST(IpcRecords, TrackerSeesNoRecordAfterTheTreeIsFreed) {
    // Switched on before the first report, so that the start figures and the tree are measured
    // under the same setting.
    setEnv("ZN_MEMDBG", "1");
    TrackerReport start = trackerReport();
    IpcMessage *tree = treeWithDispatch();
    TrackerReport live = trackerReport();
    for (const char *tag : {"Ipc Message", "Ipc Context", "Ipc Dispatch", "Ipc Handler"}) {
        EXPECT_GT(live.byTag[tag], 0) << tag;
    }
    EXPECT_GT(live.current, start.current);
    IpcMessageFree(tree);
    TrackerReport end = trackerReport();
    EXPECT_EQ(end.current, start.current);
    // Equal totals could hide a leak under one tag balanced by a loss under another, so the tags
    // are compared too.
    EXPECT_EQ(end.byTag, start.byTag);
}

TEST(IpcRecords, MessageFreeOfAVeryDeepChainDoesNotRecurse) {
    // Deeper than any decoder builds; freeing walks it.
    LiveBlocks blocks;
    long before = blocks.live();
    IpcMessage *top = IpcMessageNew();
    IpcMessage *m = top;
    // Builds 200001 nested messages. A free that called itself for each level would need as many
    // stack frames and could exhaust the stack.
    for (int i = 0; i < 200000; i++) {
        m->type = IpcTypeMessage;
        m->payload.message = IpcMessageNew();
        // Moves down to the new message, which keeps type 0 and no payload unless another round
        // fills it; that is how the chain ends.
        m = m->payload.message;
    }
    IpcMessageFree(top);
    EXPECT_EQ(blocks.live(), before);
}

}  // namespace
