// Error objects: creation, chains and references, the severity table, the
// terse and verbose composition of a chain, and small text helpers.
#include "znlib/err/znerr.h"

#include "znlib/exit/znonexit.h"
#include "znlib/mem/znmem.h"
#include "znlib/strings/znstr.h"

#include <cstdio>
#include <cstring>

// Used as a catalog name, this marks an error whose text is already complete: znErrFormat compares
// by content, not by pointer, and then prints the text alone.
const char *const znErrUserFormatted = "USER_FORMATTED";

namespace {

constexpr char kErrorTag[] = "errorObject";
constexpr char kFormatTag[] = "errorFormat";

// Pooled copy of a text; null stays null.
char *copyText(const char *text) { return znStrDup(text); }

void freeText(char *text) {
    if (text != nullptr) znStrFree(text);
}

// The severity table, indexed by code.
struct SeverityRow {
    const char *name;  // znErrSeverityName
    char letter;       // znErrSeverityLetter
    ErrorSeverity code;
};
// Lookup by code uses the position in this table, so the rows must stay in the order of the codes;
// lookup by letter goes by each row's own code field instead.
constexpr SeverityRow kSeverities[] = {
    {"Error", 'E', znSevError},       {"Status", 'S', znSevStatus}, {"Note", 'I', znSevNote},
    {"Warning", 'W', znSevWarning},   {"Fatal", 'F', znSevFatal},   {"Internal Error", 'Z', znSevInternal},
    {"Disabled", 'D', znSevDisabled},
};
constexpr int kSeverityCount = static_cast<int>(sizeof kSeverities / sizeof kSeverities[0]);

// A code outside 0 to 6 falls back to row 0, so 7 or -1 reads as "Error" and the index never
// leaves the table.
const SeverityRow &severityRow(int32_t code) { return kSeverities[(code >= 0 && code < kSeverityCount) ? code : 0]; }

// The composition buffer: grows, never shrinks, kept for the process.
char *formatText = nullptr;
size_t formatSize = 0;
size_t formatLen = 0;

// The clean-up of the composition buffer; a later composition makes a new one.
void releaseFormat(void *) {
    // Pointer and sizes are reset together, because formatPut takes a null pointer as the sign to
    // register this clean-up again and a size of 0 as the sign to start at 256.
    znFree(formatText);
    formatText = nullptr;
    formatSize = formatLen = 0;
}

void formatPut(const char *text, size_t len) {
    // The extra byte is for the terminator, which is kept after every append. Doubling starts at
    // 256: 600 bytes put into an empty buffer need 601, so the size goes 256, 512, 1024.
    if (formatLen + len + 1 > formatSize) {
        size_t want = formatSize == 0 ? 256 : formatSize;
        while (formatLen + len + 1 > want) want *= 2;
        if (formatText == nullptr) znOnExit(releaseFormat, nullptr);
        formatText = static_cast<char *>(znRealloc(formatText, static_cast<uint32_t>(want), kFormatTag));
        formatSize = want;
    }
    std::memcpy(formatText + formatLen, text, len);
    formatLen += len;
    formatText[formatLen] = '\0';
}

void formatPut(const char *text) {
    if (text != nullptr) formatPut(text, std::strlen(text));
}

void formatPut(char c) { formatPut(&c, 1); }

// The shared static text of znStaticString and znRoutineContext.
char staticText[512];

}  // namespace

// The three texts are copied, so the caller keeps its own. The new object stands alone with one
// reference, which a single znErrFree gives back.
ErrorObject *znErrNew(const char *routine, const char *catalog, int32_t number, ErrorSeverity severity,
                      const char *text) {
    ErrorObject *err = static_cast<ErrorObject *>(znMemFlAlloc(sizeof(ErrorObject), kErrorTag));
    err->catalog = copyText(catalog);
    err->routine = copyText(routine);
    err->text = copyText(text);
    err->next = nullptr;
    err->number = number;
    err->severity = severity;
    err->references = 1;
    return err;
}

ErrorObject *znErrNewText(const char *catalog, ErrorSeverity severity, const char *text) {
    return znErrNew(nullptr, catalog, 0, severity, text);
}

// Links second itself behind the last object of first, without copying it or touching reference
// counts. A null side yields the other one.
ErrorObject *znErrChain(ErrorObject *first, ErrorObject *second) {
    if (first == nullptr) return second;
    if (second == nullptr) return first;
    ErrorObject *last = first;
    for (;;) {
        if (last == second) return first;  // already in the chain
        if (last->next == nullptr) break;
        last = last->next;
    }
    for (const ErrorObject *q = second; q != nullptr; q = q->next)
        if (q == first) return first;  // second leads to first: appending would loop
    last->next = second;
    return first;
}

void znErrShare(ErrorObject *err) {
    // Counts up every object from err to the end, mirroring znErrFree, which takes one reference
    // from each. A new chain shared once holds 2 everywhere and needs two znErrFree calls to
    // disappear.
    for (; err != nullptr; err = err->next) err->references++;
}

void znErrFree(ErrorObject *err) {
    while (err != nullptr) {
        // Read before the release below, since err may be gone afterwards.
        ErrorObject *next = err->next;
        if (--err->references <= 0) {
            freeText(err->catalog);
            freeText(err->routine);
            freeText(err->text);
            znMemFlFree(err, sizeof(ErrorObject));
        }
        err = next;
    }
}

// Drops the errors added in front of saved and leaves saved as the head. With C, B, A and saved =
// A, C and B are released and *chain becomes A. A null saved releases the whole chain.
void znErrDiscardTo(ErrorObject **chain, ErrorObject *saved) {
    if (chain == nullptr) return;
    ErrorObject *head = *chain;
    if (head == saved) return;
    ErrorObject *q = head;
    while (q != nullptr && q != saved) q = q->next;
    if (q == nullptr) {  // saved is not in the chain: release it all
        znErrFree(head);
        *chain = nullptr;
        return;
    }
    // Detach the front part [head, saved) and release only that.
    ErrorObject *before = head;
    while (before->next != saved) before = before->next;
    // Without this cut znErrFree would walk on into saved and take a reference from it too.
    before->next = nullptr;
    znErrFree(head);
    *chain = saved;
}

const char *znErrGetCatalog(const ErrorObject *err) { return err != nullptr ? err->catalog : nullptr; }
// A null error reads as znSevError, the same severity that znErrSeverityFromLetter gives for an
// unknown letter.
ErrorSeverity znErrGetSeverity(const ErrorObject *err) { return err != nullptr ? err->severity : znSevError; }
int32_t znErrGetNumber(const ErrorObject *err) { return err != nullptr ? err->number : 0; }
const char *znErrGetRoutine(const ErrorObject *err) { return err != nullptr ? err->routine : nullptr; }
const char *znErrGetText(const ErrorObject *err) { return err != nullptr ? err->text : nullptr; }

void znErrSetText(ErrorObject *err, const char *text) {
    if (err == nullptr) return;
    char *copy = copyText(text);  // text may be err->text itself
    freeText(err->text);
    err->text = copy;
}

void znErrSetSeverity(ErrorObject *err, ErrorSeverity severity) {
    if (err != nullptr) err->severity = severity;
}

const char *znErrSeverityName(int32_t severity) { return severityRow(severity).name; }

char znErrSeverityLetter(int32_t severity) { return severityRow(severity).letter; }

// Case is folded for ASCII letters only. The letters are those of the table, so 'i' gives
// znSevNote, while 'n' matches no row and gives znSevError.
ErrorSeverity znErrSeverityFromLetter(int c) {
    int upper = (c >= 'a' && c <= 'z') ? c - 'a' + 'A' : c;
    for (const SeverityRow &row : kSeverities)
        if (row.letter == upper) return row.code;
    return znSevError;
}

ErrorStyle znErrContextStyle(ErrorContext context) {
    return (context == Stderr || context == LogFile) ? verbose : terse;
}

// For catalog CAT, a warning numbered 12, routine rtn and text msg, the verbose form is "CAT:
// Warning 12: rtn: msg" and the terse one "CAT-W-12: rtn: msg". A number of 0 and an empty routine
// are left out with their separators. The result is the shared composition buffer: the next call
// overwrites or moves it, and the caller must not free it.
const char *znErrFormat(const ErrorObject *err, ErrorContext context) {
    ErrorStyle style = znErrContextStyle(context);
    char num[24];
    formatLen = 0;
    // Makes sure the buffer exists and ends at position 0, so a null err gives an empty text
    // rather than null or the previous composition.
    formatPut("", 0);
    for (const ErrorObject *q = err; q != nullptr; q = q->next) {
        // Each later error starts on its own line with a plus sign, even one whose text is then
        // printed alone.
        if (q != err) formatPut("\n+");
        if (q->catalog != nullptr && std::strcmp(q->catalog, znErrUserFormatted) == 0) {
            formatPut(q->text);
            continue;
        }
        formatPut(q->catalog);
        if (style == verbose) {
            formatPut(": ");
            formatPut(znErrSeverityName(q->severity));
            if (q->number != 0) {
                formatPut(' ');
                formatPut(znStrDecimal(q->number, num));
            }
        } else {
            formatPut('-');
            formatPut(znErrSeverityLetter(q->severity));
            if (q->number != 0) {
                formatPut('-');
                formatPut(znStrDecimal(q->number, num));
            }
        }
        formatPut(": ");
        if (q->routine != nullptr && q->routine[0] != '\0') {
            formatPut(q->routine);
            formatPut(": ");
        }
        formatPut(q->text);
    }
    return formatText;
}

char *znStaticString(const char *text) {
    if (text == nullptr || *text == '\0') return nullptr;
    std::snprintf(staticText, sizeof staticText, "%s", text);
    return staticText;
}

char *znRoutineContext(const char *name) {
    if (name == nullptr || *name == '\0') return nullptr;
    std::snprintf(staticText, sizeof staticText, "in call to routine %s()", name);
    return staticText;
}
