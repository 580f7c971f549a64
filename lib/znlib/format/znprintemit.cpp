// The formatting handler: writes literal text and converted values into the
// output buffer of a PrintState, counting every character even when the
// buffer is full; and the library's own 64-bit integer converter. Floating
// conversions go to the C library one value at a time through a rebuilt
// directive; int, short, long and pointer conversions are made here by the
// C library's own rules, which spares a call per directive.
#include <climits>
#include <cstdio>
#include <cstring>

#include "znlib/err/znerr.h"
#include "znlib/msg/znerrbuild.h"
#include "znlib/format/znformat.h"
#include "znlib/format/znprint.h"
#include "znlib/mem/znmem.h"
#include "znlib/msg/znmsg.h"

namespace {

// The directive scratch: a rebuilt directive and, after it, the text that the
// C library's formatted print makes of it.
char *scratch;
int32_t scratchSize;
// The 64-bit text area of znInt64Format.
char *int64Area;
int32_t int64AreaSize;

// The smallest directive scratch: enough for every conversion of ordinary
// width, so that a steady state does not grow it step by step.
constexpr int32_t kScratchMinimum = 160;

constexpr char kLower[] = "0123456789abcdef";
constexpr char kUpper[] = "0123456789ABCDEF";

// Appends n characters of text (or n copies of fill when text is null) to the
// state's output, and sets truncated once the output exceeds the buffer. The
// character count may not pass INT32_MAX - 1 (the needed size must fit).
void appendRun(PrintState *st, const PrintPiece *piece, const char *text, int32_t n, char fill) {
    if (n <= 0) return;
    if (n > INT32_MAX - 1 - st->length) znPrintRaiseMalformed(piece->format);
    if (!st->truncated) {
        int32_t room = st->capacity - st->length;
        int32_t stored = n < room ? n : room;
        if (text != nullptr)
            memcpy(st->buffer + st->length, text, static_cast<size_t>(stored));
        else
            memset(st->buffer + st->length, fill, static_cast<size_t>(stored));
        st->buffer[st->length + stored] = '\0';
        st->out = st->buffer + st->length + stored;
    }
    st->length += n;
    if (st->length > st->capacity) st->truncated = 1;
}

void appendText(PrintState *st, const PrintPiece *piece, const char *text, size_t n) {
    if (n > static_cast<size_t>(INT32_MAX)) znPrintRaiseMalformed(piece->format);
    appendRun(st, piece, text, static_cast<int32_t>(n), 0);
}

void appendFill(PrintState *st, const PrintPiece *piece, char fill, int32_t n) {
    appendRun(st, piece, nullptr, n, fill);
}

// The flags of a directive as bits, found once per directive.
constexpr unsigned kFlagLeft = 1;
constexpr unsigned kFlagPlus = 2;
constexpr unsigned kFlagSpace = 4;
constexpr unsigned kFlagAlternate = 8;
constexpr unsigned kFlagZero = 16;

unsigned flagBits(const char *flags) {
    unsigned bits = 0;
    for (const char *c = flags != nullptr ? flags : ""; *c != '\0'; c++) {
        switch (*c) {
        case '-':
            bits |= kFlagLeft;
            break;
        case '+':
            bits |= kFlagPlus;
            break;
        case ' ':
            bits |= kFlagSpace;
            break;
        case '#':
            bits |= kFlagAlternate;
            break;
        case '0':
            bits |= kFlagZero;
            break;
        default:
            break;
        }
    }
    return bits;
}

// A star width or precision: the table value in the replay, else the next int.
int32_t starValue(PrintState *st, const PrintPiece *piece, int32_t number) {
    long v = st->replay ? st->argInt[number - 1] : va_arg(st->args, int);
    if (v < 0) return 0;
    if (v > PrintMaxField) znPrintRaiseMalformed(piece->format);
    return static_cast<int32_t>(v);
}

// '%c' and '%s': text cut to the precision, padded with spaces to the width.
void renderText(PrintState *st, const PrintPiece *piece, const char *text, unsigned flags, int32_t width,
                int32_t precision) {
    if (text == nullptr) text = "";
    size_t length = precision >= 0 ? strnlen(text, static_cast<size_t>(precision)) : strlen(text);
    int32_t pad = (width > 0 && static_cast<size_t>(width) > length) ? width - static_cast<int32_t>(length) : 0;
    bool left = (flags & kFlagLeft) != 0;
    if (!left) appendFill(st, piece, ' ', pad);
    appendText(st, piece, text, length);
    if (left) appendFill(st, piece, ' ', pad);
}

// The integer conversions d i o u x X exactly as the C library's formatted
// print does them, for a value already cut to its C type: magnitude and sign.
void renderInteger(PrintState *st, const PrintPiece *piece, char conv, uint64_t magnitude, bool negative,
                   unsigned flags, int32_t width, int32_t precision) {
    unsigned radix = conv == 'o' ? 8 : (conv == 'x' || conv == 'X') ? 16 : 10;
    const char *digitSet = conv == 'X' ? kUpper : kLower;
    char digits[24];
    char *end = digits + sizeof digits;
    char *p = end;
    if (!(magnitude == 0 && precision == 0)) {
        uint64_t m = magnitude;
        do {
            *--p = digitSet[m % radix];
            m /= radix;
        } while (m != 0);
    }
    int32_t ndigits = static_cast<int32_t>(end - p);
    int32_t zeros = precision > ndigits ? precision - ndigits : 0;
    bool alternate = (flags & kFlagAlternate) != 0;
    if (conv == 'o' && alternate && zeros == 0 && (ndigits == 0 || *p != '0')) zeros = 1;
    const char *prefix = "";
    if (alternate && magnitude != 0 && conv == 'x') prefix = "0x";
    if (alternate && magnitude != 0 && conv == 'X') prefix = "0X";
    const char *sign = "";
    if (conv == 'd' || conv == 'i') {
        if (negative)
            sign = "-";
        else if (flags & kFlagPlus)
            sign = "+";
        else if (flags & kFlagSpace)
            sign = " ";
    }
    int32_t body = static_cast<int32_t>(strlen(sign)) + static_cast<int32_t>(strlen(prefix)) + zeros + ndigits;
    int32_t pad = width > body ? width - body : 0;
    bool left = (flags & kFlagLeft) != 0;
    bool zeroPad = !left && (flags & kFlagZero) && precision < 0;
    if (!left && !zeroPad) appendFill(st, piece, ' ', pad);
    appendText(st, piece, sign, strlen(sign));
    appendText(st, piece, prefix, strlen(prefix));
    if (zeroPad) appendFill(st, piece, '0', pad);
    appendFill(st, piece, '0', zeros);
    appendText(st, piece, p, static_cast<size_t>(ndigits));
    if (left) appendFill(st, piece, ' ', pad);
}

// Writes the decimal text of v (v >= 0) at p and returns the position after it.
char *putDecimal(char *p, int32_t v) {
    char digits[12];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0);
    while (n > 0) *p++ = digits[--n];
    return p;
}

// A floating conversion through the C library: the directive is rebuilt in the
// scratch and the value printed after it; the scratch grows until the text fits.
void renderDouble(PrintState *st, const PrintPiece *piece, double value, int32_t width, int32_t precision) {
    const char *flags = piece->flagText != nullptr ? piece->flagText : "";
    size_t flagLength = strlen(flags);
    size_t convLength = strlen(piece->convText);
    int64_t need = static_cast<int64_t>(flagLength) + static_cast<int64_t>(convLength) + 4 + 12 + 12 +
                   (width > 0 ? width : 0) + 25;
    znStaticGrow(&scratch, &scratchSize, need > kScratchMinimum ? static_cast<int32_t>(need) : kScratchMinimum);

    char *d = scratch;
    *d++ = '%';
    memcpy(d, flags, flagLength);
    d += flagLength;
    if (width > 0) d = putDecimal(d, width);
    if (precision != -1) {
        *d++ = '.';
        if (precision > 0) d = putDecimal(d, precision);
    }
    memcpy(d, piece->convText, convLength);
    d += convLength;
    *d++ = '\0';
    size_t directiveLength = static_cast<size_t>(d - scratch);

    for (;;) {
        size_t room = static_cast<size_t>(scratchSize) - directiveLength;
        int n = snprintf(scratch + directiveLength, room, scratch, value);
        if (n < 0) znPrintRaiseMalformed(piece->format);
        if (static_cast<size_t>(n) < room) {
            appendText(st, piece, scratch + directiveLength, static_cast<size_t>(n));
            return;
        }
        if (static_cast<int64_t>(n) + 1 > static_cast<int64_t>(INT32_MAX) - static_cast<int64_t>(directiveLength))
            znPrintRaiseMalformed(piece->format);
        znStaticGrow(&scratch, &scratchSize, static_cast<int32_t>(directiveLength + static_cast<size_t>(n) + 1));
    }
}

// Stores the count of characters produced so far through a count target.
void storeCount(PrintState *st, int code, void *target) {
    if (target == nullptr) return;
    if (code == ArgCountInt)
        *static_cast<int *>(target) = st->length;
    else if (code == ArgCountShort)
        *static_cast<short *>(target) = static_cast<short>(st->length);
    else
        *static_cast<long *>(target) = st->length;
}

}  // namespace

void znPrintRaiseMalformed(const char *format) {
    // The text of 1600 is itself formatted; should a catalog give a malformed
    // one, the nested report is made without the catalog, for the outer format.
    static const char *outerFormat;
    if (outerFormat != nullptr) {
        const char *outer = outerFormat;
        outerFormat = nullptr;
        znErrRaise(znErrClassResource, znErrNew(znRoutineContext("znSprintf"), "znlib", 1600, znSevError, outer));
    }
    outerFormat = format;
    try {
        znErrRaiseMsg(znErrClassResource, znRoutineContext("znSprintf"), znMsgLibCatalog(), 1600, format);
    } catch (...) {
        outerFormat = nullptr;
        throw;
    }
}

void *znInt64Box(int64_t value) {
    void *block = znMemFlAlloc(8, "znprint-64t");
    memcpy(block, &value, 8);
    return block;
}

char *znPrintAppend(char *buffer, const char *text, int32_t capacity, int32_t *length, int32_t truncated) {
    size_t n = text != nullptr ? strlen(text) : 0;
    if (truncated) {
        *length += static_cast<int32_t>(n);
        return buffer + capacity;
    }
    int32_t room = capacity - *length;
    size_t stored = n < static_cast<size_t>(room) ? n : static_cast<size_t>(room);
    if (stored > 0) memcpy(buffer + *length, text, stored);
    buffer[*length + static_cast<int32_t>(stored)] = '\0';
    char *after = buffer + *length + static_cast<int32_t>(stored);
    *length += static_cast<int32_t>(n);
    return after;
}

int znPrintEmit(PrintPiece *piece, void *context) {
    PrintState *st = static_cast<PrintState *>(context);
    switch (znPrintPieceKind(piece)) {
    case PrintMalformed:
        znPrintRaiseMalformed(piece->format);
    case PrintText:
        if (!st->numbered) appendText(st, piece, piece->text, static_cast<size_t>(piece->textCursor - piece->text));
        return 1;
    default:
        break;
    }

    int n = piece->argNo;
    if (!st->replay && n != -1) return znPrintCollect(st, piece);
    int type = znPrintArgType(piece);
    int32_t width = (type & PrintWidthArg) ? starValue(st, piece, piece->width) : piece->width;
    int32_t precision =
        (type & PrintPrecisionArg) ? starValue(st, piece, piece->precision) : znPrintPiecePrecision(piece);
    int code = type & ArgValueMask;
    if (code == 0) code = type & ArgCountMask;
    bool replay = st->replay != 0;
    const char *conv = piece->convText;
    char last = piece->textCursor[-2];  // the conversion is the last text of the piece
    unsigned flags = flagBits(piece->flagText);

    switch (code) {
    case ArgCountInt:
    case ArgCountShort:
    case ArgCountLong: {
        void *target = nullptr;
        if (replay)
            target = st->argPtr[n - 1];
        else if (code == ArgCountInt)
            target = va_arg(st->args, int *);
        else if (code == ArgCountShort)
            target = va_arg(st->args, short *);
        else
            target = va_arg(st->args, long *);
        storeCount(st, code, target);
        return 1;
    }
    case ArgChar: {
        char one[2] = {static_cast<char>(replay ? st->argInt[n - 1] : va_arg(st->args, int)), '\0'};
        renderText(st, piece, one, flags, width, precision);
        return 1;
    }
    case ArgString: {
        const char *text = replay ? static_cast<const char *>(st->argPtr[n - 1]) : va_arg(st->args, const char *);
        renderText(st, piece, text, flags, width, precision);
        return 1;
    }
    case ArgInt:
    case ArgShort:
    case ArgLong: {
        long v;
        if (replay)
            v = st->argInt[n - 1];
        else if (code == ArgLong)
            v = va_arg(st->args, long);
        else
            v = va_arg(st->args, int);
        bool isSigned = last == 'd' || last == 'i';
        uint64_t magnitude;
        bool negative = false;
        if (code == ArgShort) {
            int16_t s = static_cast<int16_t>(v & 0xFFFF);
            negative = isSigned && s < 0;
            magnitude = isSigned
                            ? (negative ? static_cast<uint64_t>(-static_cast<int64_t>(s)) : static_cast<uint64_t>(s))
                            : static_cast<uint16_t>(s);
        } else if (code == ArgInt) {
            int i = static_cast<int>(v);
            negative = isSigned && i < 0;
            magnitude = isSigned
                            ? (negative ? static_cast<uint64_t>(-static_cast<int64_t>(i)) : static_cast<uint64_t>(i))
                            : static_cast<unsigned int>(i);
        } else {
            negative = isSigned && v < 0;
            magnitude = isSigned ? (negative ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v))
                                 : static_cast<unsigned long>(v);
        }
        renderInteger(st, piece, last, magnitude, negative, flags, width, precision);
        return 1;
    }
    case ArgPointer: {
        void *ptr = replay ? st->argPtr[n - 1] : va_arg(st->args, void *);
        // Printed as '%#lx' with the directive's width and precision: an
        // unsigned long in lower-case hexadecimal. Only a star precision
        // can reach here (a written one is malformed); a negative star
        // value counts as 0, so a null pointer then prints no digits.
        renderInteger(st, piece, 'x', static_cast<unsigned long>(reinterpret_cast<uintptr_t>(ptr)), false,
                      flags | kFlagAlternate, width, precision);
        return 1;
    }
    case ArgDouble: {
        double value = replay ? st->argDouble[n - 1] : va_arg(st->args, double);
        renderDouble(st, piece, value, width, precision);
        return 1;
    }
    case ArgInt64: {
        void *box = replay ? st->argPtr[n - 1] : znInt64Box(va_arg(st->args, int64_t));
        int64_t value;
        memcpy(&value, box, 8);
        // In the replay the boxes are given back by znSprintf once the format is
        // done, since several directives may share one.
        if (!replay) znMemFlFree(box, 8);
        const char *text = znInt64Directive(value, width, precision, piece->flagText, conv);
        appendText(st, piece, text, strlen(text));
        return 1;
    }
    default:
        znPrintRaiseMalformed(piece->format);
    }
}

char *znInt64Format(int64_t value, int radix, int width, int minDigits, unsigned flags) {
    if (radix != 8 && radix != 16) radix = 10;
    if (width < 0) width = 0;
    if (minDigits < 0) minDigits = 0;
    if (width > PrintMaxField) width = PrintMaxField;
    if (minDigits > PrintMaxField) minDigits = PrintMaxField;
    int32_t need = (width > minDigits ? width : minDigits) + 2 + 64 + 4;
    znStaticGrow(&int64Area, &int64AreaSize, need > 75 ? need : 75);

    bool isUnsigned = (flags & ZnInt64Unsigned) != 0;
    bool negative = !isUnsigned && value < 0;
    uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    const char *digitSet = (flags & ZnInt64Upper) ? kUpper : kLower;

    char *end = int64Area + int64AreaSize - 1;
    *end = '\0';
    char *p = end;
    for (; magnitude != 0; magnitude /= static_cast<unsigned>(radix))
        *--p = digitSet[magnitude % static_cast<unsigned>(radix)];
    while (end - p < minDigits) *--p = '0';

    bool signChar = negative || (!isUnsigned && (flags & (ZnInt64Plus | ZnInt64Space)));
    int prefix = (flags & ZnInt64Alternate) ? (radix == 8 ? 1 : radix == 16 ? 2 : 0) : 0;
    if (flags & ZnInt64Zero)
        while ((end - p) + (signChar ? 1 : 0) + prefix < width) *--p = '0';
    if (flags & ZnInt64Alternate) {
        if (radix == 8) {
            *--p = '0';
        } else if (radix == 16) {
            *--p = (flags & ZnInt64Upper) ? 'X' : 'x';
            *--p = '0';
        }
    }
    if (negative)
        *--p = '-';
    else if (!isUnsigned && (flags & ZnInt64Plus))
        *--p = '+';
    else if (!isUnsigned && (flags & ZnInt64Space))
        *--p = ' ';
    if (!(flags & (ZnInt64Left | ZnInt64Zero)))
        while (end - p < width) *--p = ' ';

    size_t length = static_cast<size_t>(end - p);
    memmove(int64Area, p, length + 1);
    if (flags & ZnInt64Left) {
        while (length < static_cast<size_t>(width)) int64Area[length++] = ' ';
        int64Area[length] = '\0';
    }
    return int64Area;
}

char *znInt64Directive(int64_t value, int width, int precision, const char *flagText, const char *convText) {
    if (flagText == nullptr) flagText = "";
    if (convText == nullptr) convText = "";
    if (width == -1) width = 0;
    if (precision == -1) precision = 1;
    unsigned flags = 0;
    if (strchr(flagText, '-') != nullptr)
        flags |= ZnInt64Left;
    else if (strchr(flagText, '0') != nullptr)
        flags |= ZnInt64Zero;
    if (strchr(flagText, '+') != nullptr)
        flags |= ZnInt64Plus;
    else if (strchr(flagText, ' ') != nullptr)
        flags |= ZnInt64Space;
    if (strchr(flagText, '#') != nullptr) flags |= ZnInt64Alternate;
    int radix = 10;
    if (strchr(convText, 'u') != nullptr) {
        flags |= ZnInt64Unsigned;
    } else if (strchr(convText, 'o') != nullptr) {
        radix = 8;
        flags |= ZnInt64Unsigned;
    } else if (strchr(convText, 'x') != nullptr) {
        radix = 16;
        flags |= ZnInt64Unsigned;
    } else if (strchr(convText, 'X') != nullptr) {
        radix = 16;
        flags |= ZnInt64Unsigned | ZnInt64Upper;
    }
    return znInt64Format(value, radix, width, precision, flags);
}

char *znInt64ToText(int64_t value, int radix) { return znInt64Format(value, radix, 0, 1, 0); }
