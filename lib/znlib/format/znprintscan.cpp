// The directive scanner: splits a format into literal text and directives,
// decodes each directive with the compiled directive expression, checks the
// rules of numbered arguments, and collects numbered arguments into the
// formatting state's table.
#include <climits>
#include <cstddef>
#include <cstring>

#include "znlib/exit/znonexit.h"
#include "znlib/format/znprint.h"
#include "znlib/mem/znmem.h"
#include "znlib/regexp/znregexp.h"
#include "znlib/strings/znstr.h"

namespace {

// The directive syntax; its groups: 1 number with '$', 2 number, 3 flags,
// 4 width, 5 precision with '.', 6 precision, 7 conversion.
constexpr char kDirective[] =
    "^%(([1-9][0-9]?)\\$)?([-+ #0]*)?([0-9]*|\\*|\\*[1-9][0-9]?\\$)?"
    "(\\.([0-9]*|\\*|\\*[1-9][0-9]?\\$))?([hlL]?[diouxX]|[hl]n|l?[eEfgG]|[csp])";

znRegexpT *directiveExpr;  // compiled at the first scan, for the process

void releaseDirectiveExpr(void *) {
    znRegFree(directiveExpr);
    directiveExpr = nullptr;
}

// The scan's work buffer: on the stack for ordinary formats, otherwise one
// block that is released however the scan ends (a raise unwinds through here).
struct WorkBuffer {
    char local[576];
    char *data;
    explicit WorkBuffer(size_t size) : data(size <= sizeof local ? local : nullptr) {
        if (data == nullptr) data = static_cast<char *>(znMalloc(static_cast<uint32_t>(size), "znPrintScan"));
    }
    ~WorkBuffer() {
        if (data != local) znFree(data);
    }
    WorkBuffer(const WorkBuffer &) = delete;
    WorkBuffer &operator=(const WorkBuffer &) = delete;
};

bool groupEmpty(const char *const *m, int g) { return m[g] == nullptr || m[g + 10] == m[g]; }

// Decimal value of the digits from..to, saturating above PrintMaxField.
int32_t digitsValue(const char *from, const char *to) {
    int32_t value = 0;
    for (; from < to; from++) {
        value = value * 10 + (*from - '0');
        if (value > PrintMaxField) return PrintMaxField + 1;
    }
    return value;
}

// Copies group g of the match to *cursor, terminates it, and returns its start.
char *copyGroup(const char *const *m, int g, char **cursor) {
    char *start = *cursor;
    size_t length = groupEmpty(m, g) ? 0 : static_cast<size_t>(m[g + 10] - m[g]);
    memcpy(start, m[g], length);
    start[length] = '\0';
    *cursor = start + length + 1;
    return start;
}

// The scan's bookkeeping of argument numbers.
struct Numbers {
    bool referenced[PrintMaxArgs + 1];  // by number, as value, width or precision
    int sequential;                     // sequential directives so far
    int highest;                        // highest number referenced so far
};

void reference(Numbers *nums, int n) {
    nums->referenced[n] = true;
    if (n > nums->highest) nums->highest = n;
}

// Decodes a width or precision group into *value, setting argBit in the
// piece for a star. Returns false when the piece is malformed.
bool decodeField(const char *const *m, int g, Numbers *nums, PrintPiece *piece, int32_t argBit, int32_t *value) {
    const char *from = m[g];
    const char *to = m[g + 10];
    if (*from != '*') {
        *value = digitsValue(from, to);
        return *value <= PrintMaxField;
    }
    piece->pieceKind |= argBit;
    if (to[-1] == '$') {
        if (nums->sequential > 0) return false;
        *value = digitsValue(from + 1, to - 1);
        reference(nums, *value);
        return true;
    }
    *value = -1;
    return nums->highest == 0;
}

// Fills the directive piece from the match m at p; false when malformed.
bool decodeDirective(const char *const *m, Numbers *nums, PrintPiece *piece) {
    piece->pieceKind = PrintDirective;
    piece->argNo = -1;
    piece->width = -1;
    piece->precision = -1;
    piece->flagText = nullptr;

    if (!groupEmpty(m, 2)) {
        piece->argNo = digitsValue(m[2], m[12]);
        if (nums->sequential > 0) return false;
        reference(nums, piece->argNo);
    } else {
        if (nums->highest > 0) return false;
        nums->sequential++;
    }
    if (!groupEmpty(m, 4) && !decodeField(m, 4, nums, piece, PrintWidthArg, &piece->width)) return false;
    if (!groupEmpty(m, 6)) {
        if (!decodeField(m, 6, nums, piece, PrintPrecisionArg, &piece->precision)) return false;
    } else if (!groupEmpty(m, 5)) {
        piece->precision = 0;  // a lone '.'
    }

    char *cursor = piece->text;
    copyGroup(m, 0, &cursor);
    char *flags = copyGroup(m, 3, &cursor);
    piece->convText = copyGroup(m, 7, &cursor);
    piece->textCursor = cursor;
    if (*flags != '\0') piece->flagText = flags;

    if (piece->flagText != nullptr && znStrFindChar(piece->flagText, '#') != nullptr &&
        znStrFindAny(piece->convText, "oxXeEfgG") == nullptr)
        return false;
    if (piece->precision != -1 && znStrFindAny(piece->convText, "diouxXeEfgGs") == nullptr) return false;
    return true;
}

// The parse memo. Scanning a format always gives the same pieces, and the
// library formats the same few message texts over and over: the pieces of a
// short format that scanned completely are kept, keyed by the format's address
// and checked against a copy of its text, and handed over again from there
// without matching the directive expression once more.
constexpr int kMemoSlots = 64;       // direct-mapped by the format's address
constexpr int kMemoFormatMax = 255;  // longer formats are always scanned
constexpr int kMemoStepsMax = 24;    // formats with more pieces are always scanned

// One piece of a memorised scan; offsets are into the format, except the text
// of a text piece, which lies in the entry's texts.
struct MemoStep {
    int16_t position;                 // piece.position
    int16_t textStart, textLength;    // literal text, or the whole directive
    int16_t flagStart, flagLength;    // the flags (length 0: none)
    int16_t convStart, convLength;    // the conversion
    int32_t pieceKind;                // kind and argument bits
    int32_t argNo, width, precision;  // as in the piece
};

struct MemoEntry {
    const char *key;                 // address of the format; null when unused
    int32_t length;                  // length of the format
    int32_t steps;                   // pieces recorded
    char copy[kMemoFormatMax + 1];   // the format's text when recorded
    char texts[kMemoFormatMax + 1];  // literal texts, one after another
    int32_t textsUsed;               // bytes of texts in use
    MemoStep step[kMemoStepsMax];    // the pieces in order
};

MemoEntry *memo;  // kMemoSlots entries, made at the first recording
int memoReaders;  // replays under way; a handler may scan formats of its own,
                  // whose pieces must then not overwrite the entry being read

void releaseMemo(void *) {
    znFree(memo);
    memo = nullptr;
}

size_t memoSlot(const char *format) {
    uintptr_t a = reinterpret_cast<uintptr_t>(format);
    return static_cast<size_t>((a >> 3) ^ (a >> 11)) % kMemoSlots;
}

// The entry that holds format's pieces, or null.
const MemoEntry *memoFind(const char *format, size_t length) {
    if (memo == nullptr || length > static_cast<size_t>(kMemoFormatMax)) return nullptr;
    const MemoEntry *e = &memo[memoSlot(format)];
    if (e->key != format || static_cast<size_t>(e->length) != length || memcmp(e->copy, format, length) != 0)
        return nullptr;
    return e;
}

// Collects the pieces of one scan; committed only when the scan completes.
struct MemoRecorder {
    bool usable;  // still worth recording
    MemoEntry entry;
};

void memoRecord(MemoRecorder *rec, const PrintPiece *piece, const char *const *m) {
    if (!rec->usable) return;
    MemoEntry *e = &rec->entry;
    if (e->steps == kMemoStepsMax) {
        rec->usable = false;
        return;
    }
    MemoStep *st = &e->step[e->steps++];
    const char *f = piece->format;
    st->position = static_cast<int16_t>(piece->position - f);
    st->pieceKind = piece->pieceKind;
    st->argNo = piece->argNo;
    st->width = piece->width;
    st->precision = piece->precision;
    if (m == nullptr) {
        int16_t len = static_cast<int16_t>(piece->textCursor - piece->text);
        memcpy(e->texts + e->textsUsed, piece->text, static_cast<size_t>(len));
        st->textStart = static_cast<int16_t>(e->textsUsed);
        st->textLength = len;
        e->textsUsed += len;
        st->flagStart = st->flagLength = st->convStart = st->convLength = 0;
        return;
    }
    st->textStart = static_cast<int16_t>(m[0] - f);
    st->textLength = static_cast<int16_t>(m[10] - m[0]);
    st->flagStart = static_cast<int16_t>(piece->flagText != nullptr ? m[3] - f : 0);
    st->flagLength = static_cast<int16_t>(piece->flagText != nullptr ? m[13] - m[3] : 0);
    st->convStart = static_cast<int16_t>(m[7] - f);
    st->convLength = static_cast<int16_t>(m[17] - m[7]);
}

void memoCommit(MemoRecorder *rec, const char *format, size_t length) {
    if (!rec->usable || memoReaders > 0) return;
    if (memo == nullptr) {
        // The allocator may format texts of its own (watch lines) meanwhile:
        // those scans do not try to make the memo a second time.
        static bool making;
        if (making) return;
        making = true;
        MemoEntry *made = static_cast<MemoEntry *>(znCalloc(kMemoSlots, sizeof(MemoEntry), "znPrintScan memo"));
        making = false;
        memo = made;
        znOnExit(releaseMemo, nullptr);
    }
    MemoEntry *e = &memo[memoSlot(format)];
    rec->entry.key = format;
    rec->entry.length = static_cast<int32_t>(length);
    memcpy(rec->entry.copy, format, length + 1);
    memcpy(e, &rec->entry, offsetof(MemoEntry, step) + sizeof(MemoStep) * static_cast<size_t>(rec->entry.steps));
}

// Counts a replay for as long as it runs, however it ends.
struct MemoReading {
    MemoReading() { memoReaders++; }
    ~MemoReading() { memoReaders--; }
    MemoReading(const MemoReading &) = delete;
    MemoReading &operator=(const MemoReading &) = delete;
};

// Hands over the memorised pieces of format, as the scan would.
int memoReplay(const MemoEntry *e, const char *format, PrintPiece *piece, PrintHandler handler, void *context) {
    MemoReading reading;
    int last = 0;
    for (int i = 0; i < e->steps; i++) {
        const MemoStep *st = &e->step[i];
        piece->position = format + st->position;
        piece->pieceKind = st->pieceKind;
        piece->argNo = st->argNo;
        piece->width = st->width;
        piece->precision = st->precision;
        char *cursor = piece->text;
        if ((st->pieceKind & PrintKindMask) == PrintText) {
            memcpy(cursor, e->texts + st->textStart, static_cast<size_t>(st->textLength));
            cursor += st->textLength;
            *cursor = '\0';
            piece->textCursor = cursor;
            piece->flagText = nullptr;
            piece->convText = nullptr;
        } else {
            memcpy(cursor, format + st->textStart, static_cast<size_t>(st->textLength));
            cursor += st->textLength;
            *cursor++ = '\0';
            char *flags = cursor;
            memcpy(cursor, format + st->flagStart, static_cast<size_t>(st->flagLength));
            cursor += st->flagLength;
            *cursor++ = '\0';
            piece->convText = cursor;
            memcpy(cursor, format + st->convStart, static_cast<size_t>(st->convLength));
            cursor += st->convLength;
            *cursor++ = '\0';
            piece->textCursor = cursor;
            piece->flagText = st->flagLength > 0 ? flags : nullptr;
        }
        last = handler(piece, context);
        if (last == 0) return 0;
    }
    return last;
}

int handMalformed(PrintPiece *piece, PrintHandler handler, void *context) {
    piece->pieceKind = PrintMalformed;
    return handler(piece, context);
}

}  // namespace

int znPrintScan(const char *format, PrintHandler handler, void *context) {
    if (directiveExpr == nullptr) {
        directiveExpr = znRegComp(kDirective);
        znOnExit(releaseDirectiveExpr, nullptr);
    }
    if (format == nullptr || handler == nullptr) return 0;

    size_t formatLength = strlen(format);
    if (formatLength > static_cast<size_t>(INT32_MAX - 5) / 2) znPrintRaiseMalformed(format);
    WorkBuffer work(2 * formatLength + 5);

    PrintPiece piece;
    piece.format = format;
    piece.position = format;
    piece.text = work.data;
    piece.textCursor = work.data;
    piece.flagText = nullptr;
    piece.convText = nullptr;
    piece.textSize = static_cast<int32_t>(2 * formatLength + 5);
    piece.pieceKind = PrintText;
    piece.argNo = -1;
    piece.width = -1;
    piece.precision = -1;
    piece.text[0] = '\0';
    if (formatLength == 0) return handler(&piece, context);

    const MemoEntry *known = memoFind(format, formatLength);
    if (known != nullptr) return memoReplay(known, format, &piece, handler, context);
    MemoRecorder rec;
    rec.usable = formatLength <= static_cast<size_t>(kMemoFormatMax);
    rec.entry.steps = 0;
    rec.entry.textsUsed = 0;

    Numbers nums;
    memset(nums.referenced, 0, sizeof nums.referenced);
    nums.sequential = 0;
    nums.highest = 0;
    int last = 0;
    char *cursor = piece.text;
    const char *p = format;
    while (*p != '\0') {
        if (*p != '%') {
            *cursor++ = *p++;
            continue;
        }
        if (p[1] == '%') {
            *cursor++ = '%';
            p += 2;
            continue;
        }
        piece.position = p;
        if (cursor != piece.text) {
            *cursor = '\0';
            piece.pieceKind = PrintText;
            piece.textCursor = cursor;
            piece.flagText = nullptr;
            piece.convText = nullptr;
            piece.argNo = piece.width = piece.precision = -1;
            last = handler(&piece, context);
            if (last == 0) return 0;
            memoRecord(&rec, &piece, nullptr);
            cursor = piece.text;
        }
        const char *m[ZnRxMatchSize];
        if (!znRegExec(directiveExpr, m, p)) return handMalformed(&piece, handler, context);
        if (!decodeDirective(m, &nums, &piece)) return handMalformed(&piece, handler, context);
        last = handler(&piece, context);
        if (last == 0) return 0;
        memoRecord(&rec, &piece, m);
        p = m[10];
        cursor = piece.text;
    }
    piece.position = p;
    piece.flagText = nullptr;
    piece.convText = nullptr;
    piece.argNo = piece.width = piece.precision = -1;
    for (int n = 1; n <= nums.highest; n++)
        if (!nums.referenced[n]) return handMalformed(&piece, handler, context);
    if (cursor != piece.text) {
        *cursor = '\0';
        piece.pieceKind = PrintText;
        piece.textCursor = cursor;
        last = handler(&piece, context);
        if (last == 0) return 0;
        memoRecord(&rec, &piece, nullptr);
    }
    memoCommit(&rec, format, formatLength);
    return last;
}

int znPrintPieceKind(const PrintPiece *piece) { return piece->pieceKind & PrintKindMask; }

namespace {
bool isDirective(const PrintPiece *piece) { return znPrintPieceKind(piece) == PrintDirective; }
}  // namespace

int znPrintArgType(const PrintPiece *piece) {
    if (!isDirective(piece)) return 0;
    int code = piece->pieceKind & (PrintWidthArg | PrintPrecisionArg);
    const char *c = piece->convText;
    if (c[0] == 'l' && c[1] != '\0' && strchr("eEfgG", c[1]) != nullptr) c++;
    switch (c[0]) {
    case 'e':
    case 'E':
    case 'f':
    case 'g':
    case 'G':
        return code | ArgDouble;
    case 'L':
        return code | ArgInt64;
    case 'd':
    case 'i':
    case 'o':
    case 'u':
    case 'x':
    case 'X':
        return code | ArgInt;
    case 'c':
        return code | ArgChar;
    case 'h':
        return code | (c[1] == 'n' ? ArgCountShort : ArgShort);
    case 'l':
        return code | (c[1] == 'n' ? ArgCountLong : ArgLong);
    case 'n':
        return code | ArgCountInt;
    case 'p':
        return code | ArgPointer;
    case 's':
        return code | ArgString;
    default:
        return code;
    }
}

const char *znPrintPieceFormat(const PrintPiece *piece) { return piece->format; }

const char *znPrintPieceText(const PrintPiece *piece) {
    return znPrintPieceKind(piece) == PrintMalformed ? piece->position : piece->text;
}

const char *znPrintPieceFlags(const PrintPiece *piece) { return isDirective(piece) ? piece->flagText : nullptr; }

const char *znPrintPieceConv(const PrintPiece *piece) { return isDirective(piece) ? piece->convText : nullptr; }

int znPrintPieceArgNo(const PrintPiece *piece) { return isDirective(piece) ? piece->argNo : -1; }

int znPrintPieceWidth(const PrintPiece *piece) { return isDirective(piece) ? piece->width : -1; }

int znPrintPiecePrecision(const PrintPiece *piece) {
    if (!isDirective(piece)) return -1;
    if (piece->precision == 0 && (piece->convText[0] == 'g' || piece->convText[0] == 'G')) return 1;
    return piece->precision;
}

namespace {

// Records type code for number n; a number seen before with another type
// makes the format malformed.
void recordType(PrintState *state, const PrintPiece *piece, int n, int code) {
    int32_t *slot = &state->argType[n - 1];
    if (*slot != 0 && *slot != code) znPrintRaiseMalformed(piece->format);
    *slot = code;
    if (n > state->highest) state->highest = n;
}

// Reads argument number collected + 1 from the list by its type.
void collectNext(PrintState *state) {
    int i = state->collected;
    switch (state->argType[i]) {
    case ArgInt:
    case ArgChar:
        state->argInt[i] = va_arg(state->args, int);
        break;
    case ArgShort: {
        int v = va_arg(state->args, int) & 0xFFFF;
        state->argInt[i] = (v & 0x8000) ? v - 0x10000 : v;
        break;
    }
    case ArgLong:
        state->argInt[i] = va_arg(state->args, long);
        break;
    case ArgDouble:
        state->argDouble[i] = va_arg(state->args, double);
        break;
    case ArgString:
        state->argPtr[i] = const_cast<char *>(va_arg(state->args, const char *));
        break;
    case ArgPointer:
        state->argPtr[i] = va_arg(state->args, void *);
        break;
    case ArgCountInt:
        state->argPtr[i] = va_arg(state->args, int *);
        break;
    case ArgCountShort:
        state->argPtr[i] = va_arg(state->args, short *);
        break;
    case ArgCountLong:
        state->argPtr[i] = va_arg(state->args, long *);
        break;
    case ArgInt64:
        state->argPtr[i] = znInt64Box(va_arg(state->args, int64_t));
        break;
    default:
        break;
    }
    state->collected++;
}

}  // namespace

int znPrintCollect(PrintState *state, const PrintPiece *piece) {
    if (!state->numbered && state->collected == 0 && state->highest == 0)
        memset(state->argType, 0, sizeof state->argType);
    state->numbered = 1;
    int type = znPrintArgType(piece);
    int code = type & ArgValueMask;
    if (code == 0) code = type & ArgCountMask;
    recordType(state, piece, piece->argNo, code);
    if (type & PrintWidthArg) recordType(state, piece, piece->width, ArgInt);
    if (type & PrintPrecisionArg) recordType(state, piece, piece->precision, ArgInt);
    while (state->collected < state->highest && state->argType[state->collected] != 0) collectNext(state);
    return 1;
}
