// The formatting engine inside: the directive scanner that splits a format
// into pieces with the compiled directive expression, the per-call formatting
// state with its argument table, and the handler that renders the pieces.
// The entry points in znformat.h run these; other modules need not.
#pragma once

#include <cstdarg>
#include <cstdint>

// Piece kinds (the low two bits of pieceKind) and the argument bits.
enum {
    PrintMalformed = 1,         // a '%' that does not begin a valid directive
    PrintText = 2,              // literal text
    PrintDirective = 3,         // a valid directive
    PrintKindMask = 3,          // the kind bits
    PrintWidthArg = 0x4000,     // the width comes from an argument
    PrintPrecisionArg = 0x8000  // the precision comes from an argument
};

// Argument type codes of a directive (znPrintArgType). The value codes fit in
// the low 4 bits, the count codes in the bits 0x70; 0 means no type.
enum {
    ArgInt = 1,           // d i o u x X: int
    ArgShort = 2,         // h + d i o u x X: int, low 16 bits sign-extended
    ArgLong = 3,          // l + d i o u x X: long
    ArgDouble = 4,        // e E f g G, also with l: double
    ArgChar = 6,          // c: int
    ArgString = 7,        // s: pointer to text
    ArgPointer = 8,       // p: pointer
    ArgInt64 = 9,         // L + d i o u x X: 64-bit integer
    ArgCountInt = 16,     // n: pointer to int
    ArgCountShort = 32,   // hn: pointer to short
    ArgCountLong = 48,    // ln: pointer to long
    ArgValueMask = 0x0F,  // the value codes
    ArgCountMask = 0x70   // the count codes
};

// Highest argument number of a numbered directive.
constexpr int PrintMaxArgs = 99;
// Largest width or precision a directive may give; a larger one written in the
// format makes the directive malformed, a larger star value raises error 1600.
constexpr int32_t PrintMaxField = 1048575;

// One piece of a format, filled by the scanner and handed to the handler.
struct PrintPiece {
    const char *format;    // the whole format
    const char *position;  // the '%' of this directive, or what follows a text piece
    char *text;            // work buffer: literal text, or the whole directive
    char *textCursor;      // write position in the work buffer
    char *flagText;        // directive flags in the work buffer, or null
    char *convText;        // directive conversion in the work buffer
    int32_t textSize;      // size of the work buffer: 2 x format length + 5
    int32_t pieceKind;     // kind in bits 0-1, PrintWidthArg, PrintPrecisionArg
    int32_t argNo;         // argument number, or -1
    int32_t width;         // width, -1 for none; with PrintWidthArg the argument
                           // number of '*n$', -1 for a plain '*'
    int32_t precision;     // precision (0 for a lone '.'), -1 for none; with
                           // PrintPrecisionArg as for the width
};

// The state of one formatting call (created by znSprintf).
struct PrintState {
    va_list args;                    // the caller's arguments, advanced as values are read
    char *buffer;                    // start of the output buffer
    char *out;                       // where the next output character goes
    int32_t capacity;                // buffer size - 1: characters that can be stored
    int32_t length;                  // characters produced so far, stored or not
    int32_t numbered;                // set in the first pass when a numbered directive was seen
    int32_t replay;                  // set in the second pass: values come from the table
    int32_t collected;               // arguments 1 to collected are in the table
    int32_t highest;                 // highest argument number recorded so far
    int32_t truncated;               // set when output had to be dropped
    int32_t argType[PrintMaxArgs];   // type code of arguments 1..99 (index n - 1)
    long argInt[PrintMaxArgs];       // int, short, long and char values, star values
    double argDouble[PrintMaxArgs];  // double values
    void *argPtr[PrintMaxArgs];      // texts, pointers, count targets, 64-bit boxes
};

// A piece handler: returns non-zero to go on, 0 to stop the scan.
typedef int (*PrintHandler)(PrintPiece *piece, void *context);

// Splits format into pieces and hands each to handler with context, in
// order. Returns the handler's last result; 0 as soon as the handler returns
// 0, or when format or handler is null. Malformed directives (bad syntax,
// mixed numbered and sequential arguments, a gap in the numbers, '#' or a
// precision where the conversion takes none, a width or precision above
// PrintMaxField) are handed over as PrintMalformed pieces, after which the scan
// returns. Compiles the directive expression at its first call.
int znPrintScan(const char *format, PrintHandler handler, void *context);

// Piece accessors. Each gives -1 or null for a piece that is not a directive,
// unless said otherwise.
int znPrintPieceKind(const PrintPiece *piece);            // every piece
int znPrintArgType(const PrintPiece *piece);              // type code with arg bits
const char *znPrintPieceFormat(const PrintPiece *piece);  // every piece
const char *znPrintPieceText(const PrintPiece *piece);    // text or directive; position if malformed
const char *znPrintPieceFlags(const PrintPiece *piece);
const char *znPrintPieceConv(const PrintPiece *piece);
int znPrintPieceArgNo(const PrintPiece *piece);
int znPrintPieceWidth(const PrintPiece *piece);
// The precision, except that 0 is reported as 1 for a g or G conversion.
int znPrintPiecePrecision(const PrintPiece *piece);

// Records the types of a numbered directive in state and reads from
// state->args every argument whose turn has come (in argument-number order).
// Returns 1. A number used with two different type codes raises error 1600.
int znPrintCollect(PrintState *state, const PrintPiece *piece);

// The formatting handler (context: a PrintState). Renders a piece into the
// state's buffer and returns 1; a malformed piece raises error 1600 of the
// "znlib" catalog and does not return.
int znPrintEmit(PrintPiece *piece, void *context);

// The output sink: with truncated set, only adds the length of text (null
// counts as empty) to *length; otherwise copies what fits of text into
// buffer at offset *length (at most capacity - *length characters), writes a
// NUL after it, and adds the full length. Returns the position after the
// stored text.
char *znPrintAppend(char *buffer, const char *text, int32_t capacity, int32_t *length, int32_t truncated);

// Returns a new 8-byte block of the free lists ("znprint-64t") holding value;
// give it back with znMemFlFree(block, 8).
void *znInt64Box(int64_t value);

// Raises error 1600 of the "znlib" catalog for format (class 2, the context
// "in call to routine znSprintf()"). Does not return.
[[noreturn]] void znPrintRaiseMalformed(const char *format);
