// The regular-expression compiler and matcher. The compiler runs one parser
// twice: a sizing pass that only counts bytes (and finds every syntax error)
// and an emitting pass that writes the nodes into one allocation of exactly
// that size. The matcher walks the node program with recursive backtracking.
#include "znlib/regexp/znregexp.h"

#include <cstddef>
#include <cstring>

#include "znlib/err/znerr.h"
#include "znlib/mem/znmem.h"

namespace {

// Parse flags passed up from each parsed element.
enum {
    RxHasWidth = 1,    // can never match the empty string
    RxSimple = 2,      // one node consuming exactly one character
    RxRepeatStart = 4  // starts with a '*' or '?' repetition
};

// The characters that end a literal run.
constexpr char kMeta[] = "^$.[()|?+*\\";
// Deepest recursion of the node walker: a loop over a longer element recurses
// about three levels per repetition, so this allows some thousand repetitions
// while staying far inside the smallest stack of our builds.
constexpr int kMaxDepth = 6000;

[[noreturn]] void rxFail(const char *text) { znErrRaiseText(znErrClassResource, "znRegexp", znSevError, text); }

bool isRepeat(char c) { return c == '*' || c == '+' || c == '?'; }

int opOf(const unsigned char *node) { return node[0]; }
unsigned char *operandOf(unsigned char *node) { return node + 3; }
const unsigned char *operandOf(const unsigned char *node) { return node + 3; }

// The next node of node, or null at the end of a chain.
const unsigned char *nextOf(const unsigned char *node) {
    int offset = (node[1] << 8) | node[2];
    if (offset == 0) return nullptr;
    return opOf(node) == RxBack ? node - offset : node + offset;
}

// Compiler state of one compilation. When code points at dummy the compiler is
// in its sizing pass: nothing is written, sizes are counted.
struct Compiler {
    const char *parse;    // parse cursor in the expression
    int nextGroup;        // number of the next group to open
    unsigned char *code;  // emit cursor, or &dummy while sizing
    long size;            // bytes counted by the sizing pass
    unsigned char dummy;  // the place every node lives while sizing
};

unsigned char *emitNode(Compiler *c, int op) {
    if (c->code == &c->dummy) {
        c->size += 3;
        return &c->dummy;
    }
    unsigned char *node = c->code;
    node[0] = static_cast<unsigned char>(op);
    node[1] = 0;
    node[2] = 0;
    c->code += 3;
    return node;
}

void emitByte(Compiler *c, int b) {
    if (c->code == &c->dummy) {
        c->size++;
        return;
    }
    *c->code++ = static_cast<unsigned char>(b);
}

// Inserts a node in front of operand, moving what was emitted after it.
void insertNode(Compiler *c, int op, unsigned char *operand) {
    if (c->code == &c->dummy) {
        c->size += 3;
        return;
    }
    memmove(operand + 3, operand, static_cast<size_t>(c->code - operand));
    c->code += 3;
    operand[0] = static_cast<unsigned char>(op);
    operand[1] = 0;
    operand[2] = 0;
}

unsigned char *nextOf(Compiler *c, unsigned char *node) {
    if (node == &c->dummy) return nullptr;
    return const_cast<unsigned char *>(nextOf(static_cast<const unsigned char *>(node)));
}

// Sets the next link of the last node of node's chain to target.
void linkTail(Compiler *c, unsigned char *node, unsigned char *target) {
    if (node == &c->dummy) return;
    unsigned char *last = node;
    for (unsigned char *n = nextOf(c, last); n != nullptr; n = nextOf(c, last)) last = n;
    long offset = opOf(last) == RxBack ? last - target : target - last;
    last[1] = static_cast<unsigned char>((offset >> 8) & 0xFF);
    last[2] = static_cast<unsigned char>(offset & 0xFF);
}

// linkTail on the operand chain of a RxBranch node; nothing for other nodes.
void linkOperandTail(Compiler *c, unsigned char *node, unsigned char *target) {
    if (node == nullptr || node == &c->dummy || opOf(node) != RxBranch) return;
    linkTail(c, operandOf(node), target);
}

unsigned char *parseAlternation(Compiler *c, bool paren, int *flags);

unsigned char *parseAtom(Compiler *c, int *flags) {
    unsigned char *node = nullptr;
    *flags = 0;
    switch (*c->parse++) {
    case '^':
        node = emitNode(c, RxLineStart);
        break;
    case '$':
        node = emitNode(c, RxLineEnd);
        break;
    case '.':
        node = emitNode(c, RxAny);
        *flags |= RxHasWidth | RxSimple;
        break;
    case '[': {
        if (*c->parse == '^') {
            node = emitNode(c, RxNoneOf);
            c->parse++;
        } else {
            node = emitNode(c, RxAnyOf);
        }
        if (*c->parse == ']' || *c->parse == '-') emitByte(c, *c->parse++);
        while (*c->parse != '\0' && *c->parse != ']') {
            if (*c->parse != '-') {
                emitByte(c, *c->parse++);
                continue;
            }
            c->parse++;
            if (*c->parse == ']' || *c->parse == '\0') {
                emitByte(c, '-');
                continue;
            }
            int low = static_cast<unsigned char>(c->parse[-2]) + 1;
            int high = static_cast<unsigned char>(c->parse[0]);
            if (low > high + 1) rxFail("invalid [] range");
            for (; low <= high; low++) emitByte(c, low);
            c->parse++;
        }
        emitByte(c, '\0');
        if (*c->parse != ']') rxFail("unmatched []");
        c->parse++;
        *flags |= RxHasWidth | RxSimple;
        break;
    }
    case '(': {
        int inner = 0;
        node = parseAlternation(c, true, &inner);
        *flags |= inner & (RxHasWidth | RxRepeatStart);
        break;
    }
    case '\0':
    case '|':
    case ')':
        rxFail("internal urp");
    case '?':
    case '+':
    case '*':
        rxFail("?+* follows nothing");
    case '\\':
        if (*c->parse == '\0') rxFail("trailing \\");
        node = emitNode(c, RxLiteral);
        emitByte(c, *c->parse++);
        emitByte(c, '\0');
        *flags |= RxHasWidth | RxSimple;
        break;
    default: {
        c->parse--;
        size_t len = strcspn(c->parse, kMeta);
        if (len == 0) rxFail("internal disaster");
        if (len > 1 && isRepeat(c->parse[len])) len--;
        *flags |= RxHasWidth;
        if (len == 1) *flags |= RxSimple;
        node = emitNode(c, RxLiteral);
        for (; len > 0; len--) emitByte(c, *c->parse++);
        emitByte(c, '\0');
        break;
    }
    }
    return node;
}

unsigned char *parsePiece(Compiler *c, int *flags) {
    int atomFlags = 0;
    unsigned char *atom = parseAtom(c, &atomFlags);
    char op = *c->parse;
    if (!isRepeat(op)) {
        *flags = atomFlags;
        return atom;
    }
    if (!(atomFlags & RxHasWidth) && op != '?') rxFail("*+ operand could be empty");
    *flags = op == '+' ? RxHasWidth : RxRepeatStart;

    if (op == '*' && (atomFlags & RxSimple)) {
        insertNode(c, RxStar, atom);
    } else if (op == '*') {
        // (atom, then back to the branch) or empty
        insertNode(c, RxBranch, atom);
        linkOperandTail(c, atom, emitNode(c, RxBack));
        linkOperandTail(c, atom, atom);
        linkTail(c, atom, emitNode(c, RxBranch));
        linkTail(c, atom, emitNode(c, RxEmpty));
    } else if (op == '+' && (atomFlags & RxSimple)) {
        insertNode(c, RxPlus, atom);
    } else if (op == '+') {
        // atom, then (back to the atom) or empty
        unsigned char *branch = emitNode(c, RxBranch);
        linkTail(c, atom, branch);
        linkTail(c, emitNode(c, RxBack), atom);
        linkTail(c, branch, emitNode(c, RxBranch));
        linkTail(c, atom, emitNode(c, RxEmpty));
    } else {
        // atom or empty
        insertNode(c, RxBranch, atom);
        linkTail(c, atom, emitNode(c, RxBranch));
        unsigned char *empty = emitNode(c, RxEmpty);
        linkTail(c, atom, empty);
        linkOperandTail(c, atom, empty);
    }
    c->parse++;
    if (isRepeat(*c->parse)) rxFail("nested *?+");
    return atom;
}

unsigned char *parseBranch(Compiler *c, int *flags) {
    *flags = 0;
    unsigned char *branch = emitNode(c, RxBranch);
    unsigned char *chain = nullptr;
    while (*c->parse != '\0' && *c->parse != '|' && *c->parse != ')') {
        int pieceFlags = 0;
        unsigned char *latest = parsePiece(c, &pieceFlags);
        *flags |= pieceFlags & RxHasWidth;
        if (chain == nullptr)
            *flags |= pieceFlags & RxRepeatStart;
        else
            linkTail(c, chain, latest);
        chain = latest;
    }
    if (chain == nullptr) emitNode(c, RxEmpty);
    return branch;
}

unsigned char *parseAlternation(Compiler *c, bool paren, int *flags) {
    *flags = RxHasWidth;
    unsigned char *first = nullptr;
    int group = 0;
    if (paren) {
        if (c->nextGroup >= 10) rxFail("too many ()");
        group = c->nextGroup++;
        first = emitNode(c, RxOpen + group);
    }
    int branchFlags = 0;
    unsigned char *branch = parseBranch(c, &branchFlags);
    if (first != nullptr)
        linkTail(c, first, branch);
    else
        first = branch;
    for (;;) {
        if (!(branchFlags & RxHasWidth)) *flags &= ~RxHasWidth;
        *flags |= branchFlags & RxRepeatStart;
        if (*c->parse != '|') break;
        c->parse++;
        branch = parseBranch(c, &branchFlags);
        linkTail(c, first, branch);
    }
    unsigned char *closing = emitNode(c, paren ? RxClose + group : RxEnd);
    linkTail(c, first, closing);
    for (unsigned char *n = first; n != nullptr; n = nextOf(c, n)) linkOperandTail(c, n, closing);

    if (paren) {
        if (*c->parse++ != ')') rxFail("unmatched ()");
    } else if (*c->parse != '\0') {
        rxFail(*c->parse == ')' ? "unmatched ()" : "junk on end");
    }
    return first;
}

// Fills firstChar, anchored and mustText from the emitted program.
void setOptimisations(znRegexpT *re, int flags) {
    re->firstChar = 0;
    re->anchored = 0;
    re->mustText = nullptr;
    re->mustLength = 0;
    unsigned char *scan = re->program + 1;
    const unsigned char *after = nextOf(scan);
    if (after == nullptr || opOf(after) != RxEnd) return;
    scan = operandOf(scan);
    if (opOf(scan) == RxLiteral)
        re->firstChar = static_cast<char>(*operandOf(scan));
    else if (opOf(scan) == RxLineStart)
        re->anchored++;
    if (!(flags & RxRepeatStart)) return;
    char *longest = nullptr;
    size_t length = 0;
    for (const unsigned char *n = scan; n != nullptr; n = nextOf(n)) {
        if (opOf(n) != RxLiteral) continue;
        char *text = reinterpret_cast<char *>(const_cast<unsigned char *>(operandOf(n)));
        if (strlen(text) >= length) {
            longest = text;
            length = strlen(text);
        }
    }
    re->mustText = longest;
    re->mustLength = static_cast<int32_t>(length);
}

// Matcher state of one search.
struct Matcher {
    const char *input;    // input cursor
    const char *start;    // start of the text, for RxLineStart
    const char **starts;  // start half of the caller's match array
    const char **ends;    // end half of the caller's match array
    int depth;            // current recursion depth of the walker
};

bool isGroupMark(int op) { return (op > RxOpen && op < RxOpen + 10) || (op > RxClose && op < RxClose + 10); }

// Set membership; ch is never the end of the text here. Most sets are short:
// a plain loop over the first members, the library's search over the rest.
bool inSet(const unsigned char *set, char ch) {
    unsigned char c = static_cast<unsigned char>(ch);
    for (int i = 0; i < 16; i++, set++) {
        if (*set == 0) return false;
        if (*set == c) return true;
    }
    return *set != 0 && strchr(reinterpret_cast<const char *>(set), ch) != nullptr;
}

// False when node cannot match at ch whatever follows: a quick test that
// spares the walker a recursion into an alternative that fails at once. Group
// marks consume nothing and cannot fail by themselves, so the test looks past
// them to the first node that consumes.
bool mayStartWith(const unsigned char *node, char ch) {
    for (int hops = 0; hops < 10 && node != nullptr && isGroupMark(opOf(node)); hops++) node = nextOf(node);
    if (node == nullptr) return true;
    switch (opOf(node)) {
    case RxLiteral:
        return static_cast<char>(*operandOf(node)) == ch;
    case RxAny:
        return ch != '\0';
    case RxAnyOf:
        return ch != '\0' && inSet(operandOf(node), ch);
    case RxNoneOf:
        return ch != '\0' && !inSet(operandOf(node), ch);
    default:
        return true;
    }
}

// Counts the longest run the one-character node matches from the cursor and
// leaves the cursor after it.
int countRepeat(Matcher *m, const unsigned char *node) {
    const char *scan = m->input;
    const unsigned char *operand = operandOf(node);
    switch (opOf(node)) {
    case RxAny:
        scan += strlen(scan);
        break;
    case RxLiteral:
        while (*scan == static_cast<char>(*operand)) scan++;
        break;
    case RxAnyOf:
        while (*scan != '\0' && inSet(operand, *scan)) scan++;
        break;
    case RxNoneOf:
        while (*scan != '\0' && !inSet(operand, *scan)) scan++;
        break;
    default:
        rxFail("internal foulup");
    }
    int count = static_cast<int>(scan - m->input);
    m->input = scan;
    return count;
}

bool walk(Matcher *m, const unsigned char *node);

bool walkNested(Matcher *m, const unsigned char *node) {
    if (++m->depth > kMaxDepth) rxFail("regexp recursion too deep");
    bool ok = walk(m, node);
    m->depth--;
    return ok;
}

bool walk(Matcher *m, const unsigned char *node) {
    while (node != nullptr) {
        const unsigned char *next = nextOf(node);
        int op = opOf(node);
        switch (op) {
        case RxEnd:
            return true;
        case RxLineStart:
            if (m->input != m->start) return false;
            break;
        case RxLineEnd:
            if (*m->input != '\0') return false;
            break;
        case RxAny:
            if (*m->input == '\0') return false;
            m->input++;
            break;
        case RxAnyOf:
            if (*m->input == '\0' || !inSet(operandOf(node), *m->input)) return false;
            m->input++;
            break;
        case RxNoneOf:
            if (*m->input == '\0' || inSet(operandOf(node), *m->input)) return false;
            m->input++;
            break;
        case RxLiteral: {
            const char *text = reinterpret_cast<const char *>(operandOf(node));
            if (*text != *m->input) return false;
            if (text[1] == '\0') {
                m->input++;
                break;
            }
            size_t len = strlen(text);
            if (strncmp(text, m->input, len) != 0) return false;
            m->input += len;
            break;
        }
        case RxEmpty:
        case RxBack:
            break;
        case RxBranch: {
            if (next == nullptr || opOf(next) != RxBranch) {
                next = operandOf(node);  // no choice: no recursion
                break;
            }
            do {
                if (mayStartWith(operandOf(node), *m->input)) {
                    const char *save = m->input;
                    if (walkNested(m, operandOf(node))) return true;
                    m->input = save;
                }
                node = nextOf(node);
            } while (node != nullptr && opOf(node) == RxBranch);
            return false;
        }
        case RxStar:
        case RxPlus: {
            char lookahead = 0;
            if (next != nullptr && opOf(next) == RxLiteral) lookahead = static_cast<char>(*operandOf(next));
            int minimum = op == RxStar ? 0 : 1;
            const char *save = m->input;
            int count = countRepeat(m, operandOf(node));
            while (count >= minimum) {
                if (lookahead == 0 || *m->input == lookahead) {
                    if (walkNested(m, next)) return true;
                }
                count--;
                m->input = save + count;
            }
            return false;
        }
        default:
            if (op > RxOpen && op < RxOpen + 10) {
                const char *save = m->input;
                if (!walkNested(m, next)) return false;
                if (m->starts[op - RxOpen] == nullptr) m->starts[op - RxOpen] = save;
                return true;
            }
            if (op > RxClose && op < RxClose + 10) {
                const char *save = m->input;
                if (!walkNested(m, next)) return false;
                if (m->ends[op - RxClose] == nullptr) m->ends[op - RxClose] = save;
                return true;
            }
            rxFail("memory corruption");
        }
        node = next;
    }
    rxFail("corrupted pointers");
}

bool trial(Matcher *m, const znRegexpT *re, const char *at) {
    m->input = at;
    m->depth = 0;
    for (int i = 0; i < ZnRxMatchSize / 2; i++) {
        m->starts[i] = nullptr;
        m->ends[i] = nullptr;
    }
    if (!walk(m, re->program + 1)) return false;
    m->starts[0] = at;
    m->ends[0] = m->input;
    return true;
}

}  // namespace

znRegexpT *znRegComp(const char *expression) {
    if (expression == nullptr) rxFail("NULL argument");

    Compiler c;
    c.parse = expression;
    c.nextGroup = 1;
    c.size = 0;
    c.dummy = 0;
    c.code = &c.dummy;
    int flags = 0;
    emitByte(&c, ZnRxMagic);
    parseAlternation(&c, false, &flags);
    if (c.size >= ZnRxProgramLimit) rxFail("regexp too big");

    // The header and slack come on top of the program; on hosts with wide
    // pointers the header alone is larger than 16 bytes.
    size_t header = offsetof(znRegexpT, program) > 16 ? offsetof(znRegexpT, program) : 16;
    znRegexpT *re =
        static_cast<znRegexpT *>(znMalloc(static_cast<uint32_t>(header + static_cast<size_t>(c.size)), "znRegexpT"));

    c.parse = expression;
    c.nextGroup = 1;
    c.code = re->program;
    emitByte(&c, ZnRxMagic);
    parseAlternation(&c, false, &flags);
    setOptimisations(re, flags);
    return re;
}

void znRegFree(znRegexpT *compiled) {
    if (compiled != nullptr) znFree(compiled);
}

void znRegFreeHandler(void *compiled) { znRegFree(static_cast<znRegexpT *>(compiled)); }

int znRegExec(const znRegexpT *compiled, const char **match, const char *text) {
    if (compiled == nullptr || text == nullptr || match == nullptr) rxFail("NULL parameter");
    if (compiled->program[0] != ZnRxMagic) rxFail("corrupted program");

    if (compiled->mustText != nullptr) {
        const char *s = text;
        while ((s = strchr(s, compiled->mustText[0])) != nullptr) {
            if (strncmp(s, compiled->mustText, static_cast<size_t>(compiled->mustLength)) == 0) break;
            s++;
        }
        if (s == nullptr) return 0;
    }

    Matcher m;
    m.start = text;
    m.starts = match;
    m.ends = match + ZnRxMatchSize / 2;
    if (compiled->anchored) return trial(&m, compiled, text) ? 1 : 0;
    if (compiled->firstChar != 0) {
        for (const char *s = text; (s = strchr(s, compiled->firstChar)) != nullptr; s++)
            if (trial(&m, compiled, s)) return 1;
        return 0;
    }
    const char *s = text;
    do {
        if (trial(&m, compiled, s)) return 1;
    } while (*s++ != '\0');
    return 0;
}

int znRegSubCopy(const char *const *match, int group, char *dest, int size) {
    const char *from = nullptr;
    const char *to = nullptr;
    if (match != nullptr && group >= 0 && group < ZnRxMatchSize / 2) {
        from = match[group];
        to = match[group + ZnRxMatchSize / 2];
    }
    bool present = from != nullptr && to != nullptr && to > from;
    if (dest == nullptr || size < 1) return present ? -1 : 0;
    if (!present) {
        dest[0] = '\0';
        return 0;
    }
    size_t length = static_cast<size_t>(to - from);
    size_t room = static_cast<size_t>(size) - 1;
    size_t n = length < room ? length : room;
    memcpy(dest, from, n);
    dest[n] = '\0';
    return n == length ? 1 : -1;
}
