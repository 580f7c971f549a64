// The library's regular-expression engine: a compact two-pass compiler to a
// byte program of linked nodes, and a recursive backtracking matcher. Used by
// the formatting engine's directive parser and the catalog version check.
#pragma once

#include <cstdint>

// Syntax, and nothing more: ordinary characters, '.', bracketed sets with
// ranges ('^' first negates), '^' (start of the text), '$' (end of the text),
// '(' ')' capturing groups (at most 9), '|', the postfix '*', '+', '?', and
// '\' before any character for that character itself. '{' and '}' are
// ordinary. Matching is byte-exact and case-sensitive.
//
// Every error of compiling or matching is raised with class mask 2 under the
// facility "znRegexp", severity Error, with a fixed text ("regexp too big",
// "*+ operand could be empty", "NULL parameter", ...): the call does not
// return to its caller.

// Opcodes of the node program; the values are the program's bytes.
enum ZnRxOpcode {
    RxEnd = 0,        // end of the program: success
    RxLineStart = 1,  // empty string at the start of the text
    RxLineEnd = 2,    // empty string at the end of the text
    RxAny = 3,        // any one character
    RxAnyOf = 4,      // one character in the NUL-terminated set operand
    RxNoneOf = 5,     // one character not in the set operand
    RxBranch = 6,     // this alternative (operand chain) or the next RxBranch
    RxBack = 7,       // empty string; next link points backwards
    RxLiteral = 8,    // exactly the NUL-terminated text operand
    RxEmpty = 9,      // empty string
    RxStar = 10,      // zero or more of the one-character operand node
    RxPlus = 11,      // one or more of the one-character operand node
    RxOpen = 20,      // RxOpen + n (1..9): start of group n
    RxClose = 30      // RxClose + n (1..9): end of group n
};

// First byte of every program.
constexpr unsigned char ZnRxMagic = 0x9C;
// Programs (magic byte included) must be smaller than this many bytes.
constexpr int ZnRxProgramLimit = 32767;
// Positions in a match array: 0..9 start of group n (0: whole match), 10..19
// the matching ends (one past the last character); null when not taking part.
constexpr int ZnRxMatchSize = 20;

// A compiled expression: one allocation under the tag "znRegexpT". A program
// node is an opcode byte, a 16-bit next offset stored high byte first (0: no
// next node; measured back from the node for RxBack, forward otherwise), then
// its operand.
struct znRegexpT {
    char firstChar;           // not 0: every match begins with this character
    unsigned char anchored;   // not 0: a match can only begin at the text's start
    char *mustText;           // null, or a literal inside program in every match
    int32_t mustLength;       // length of mustText (0 when null)
    unsigned char program[];  // magic byte, then the nodes from byte 1
};

// Compiles the NUL-terminated expression. Returns a new compiled expression
// owned by the caller (release it with znRegFree). Raises on a null
// expression or any syntax error, before anything is allocated.
znRegexpT *znRegComp(const char *expression);
// Releases a compiled expression (null is ignored).
void znRegFree(znRegexpT *compiled);
// The same with an untyped argument, for the exit-handler registry.
void znRegFreeHandler(void *compiled);

// Searches text for the leftmost match of compiled. Returns 1 and fills the
// caller's match array (ZnRxMatchSize entries) on a match, 0 when there is
// none. The first alternative that lets the whole match succeed wins, single
// character repeats are greedy, and a group inside a loop reports its last
// repetition. Raises on a null argument or a damaged program, and ("regexp
// recursion too deep") when a loop over longer elements would repeat more than
// the matcher's recursion limit allows.
int znRegExec(const znRegexpT *compiled, const char **match, const char *text);

// Copies group (0..9) of a match array into dest (size bytes) as a
// NUL-terminated text. Returns 1 when the whole group was copied, -1 when it
// was cut to size - 1 characters, 0 (and an empty text) when the group took no
// part or matched the empty string. A group number outside 0..9 counts as a
// group that took no part; nothing is stored when dest is null or size < 1.
int znRegSubCopy(const char *const *match, int group, char *dest, int size);
