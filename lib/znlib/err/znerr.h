// Error objects of the library: reference-counted chains of errors, raising to
// traps with class masks, and the terse and verbose composition of a chain.
// Every module of znlib and the IPC layer reports failures through here.
#pragma once

#include "znlib/strings/znstr.h"  // znIntText, znLongText and znStrCopyN, long found here

#include <cstddef>
#include <cstdint>

// Severity of an error (signed 32-bit code). Codes outside 0..6 read as Error.
enum ErrorSeverity : int32_t {
    znSevError = 0,     // "Error", E: shown
    znSevStatus = 1,    // "Status", S: shown, never logged
    znSevNote = 2,      // "Note", I: shown
    znSevWarning = 3,   // "Warning", W: shown
    znSevFatal = 4,     // "Fatal", F: ends the process
    znSevInternal = 5,  // "Internal Error", Z: ends the process
    znSevDisabled = 6   // "Disabled", D: logged, not shown
};

// Where a composed text is shown; each place has a fixed style.
enum ErrorContext : int32_t {
    Stderr = 0,      // verbose: the fatal-error report
    StatusLine = 1,  // terse: unused by the system
    AlertBox = 2,    // terse: the ordinary display of an error
    LogFile = 3      // verbose: the error log
};

// Composition styles.
enum ErrorStyle : int32_t {
    terse = 0,   // "cat-L-num: routine: text"
    verbose = 1  // "cat: Severity num: routine: text"
};

// Error classes (bit values) and the trap mask that matches every class.
constexpr int32_t znErrClassMisuse = 1;    // misuse of the catalog and binary-file interfaces
constexpr int32_t znErrClassResource = 2;  // every other raise: resources, data, format, regexp
constexpr int32_t znErrMaskAll = -1;       // trap mask matching every class

// One error of a chain. A fixed-size block of the free lists ("errorObject").
struct ErrorObject {
    char *catalog;           // catalog or facility name (pooled copy), or null;
                             // "USER_FORMATTED" shows the text without any prefix
    char *routine;           // routine context text (pooled copy), or null
    char *text;              // message text without the severity bracket (pooled), or null
    ErrorObject *next;       // next error of the chain, or null
    int32_t number;          // message number in the catalog; 0 for text errors
    ErrorSeverity severity;  // severity code
    int32_t references;      // reference count, 1 at creation
};

// Copies text (cut to 511 characters) into the shared static text of 512 bytes
// and returns it; null for a null or empty text. Valid until the next call of
// znStaticString or znRoutineContext.
char *znStaticString(const char *text);
// Returns "in call to routine NAME()" in the shared static text (cut to 511
// characters); null for a null or empty name. Valid until the next call of
// znStaticString or znRoutineContext. Both serve as the routine context of an
// error.
char *znRoutineContext(const char *name);

// The catalog name that marks an error shown without prefix.
extern const char *const znErrUserFormatted;  // "USER_FORMATTED"

// Returns a new error (next null, one reference) holding pooled copies of the
// three texts; a null text stays null. Never returns null.
ErrorObject *znErrNew(const char *routine, const char *catalog, int32_t number, ErrorSeverity severity,
                      const char *text);
// znErrNew with no routine and number 0.
ErrorObject *znErrNewText(const char *catalog, ErrorSeverity severity, const char *text);
// Appends second (may be null) behind the last object of first's chain and
// returns first; a null first returns second. Takes no references. A second
// that is already part of first's chain, or whose chain leads to first, is
// not appended (no chain ever loops).
ErrorObject *znErrChain(ErrorObject *first, ErrorObject *second);
// Adds one reference to every object of the chain; null is ignored.
void znErrShare(ErrorObject *err);
// Releases one reference of every object of the chain, reading each successor
// before releasing the object; an object that reaches 0 is destroyed (texts
// freed, block returned). Null is ignored.
void znErrFree(ErrorObject *err);
// Releases the objects of *chain in front of saved and leaves *chain pointing
// at saved. When saved is not in the chain (typically null) the whole chain is
// released and *chain becomes null.
void znErrDiscardTo(ErrorObject **chain, ErrorObject *saved);

// Field accessors of the first object; a null error gives null / Error / 0.
const char *znErrGetCatalog(const ErrorObject *err);
ErrorSeverity znErrGetSeverity(const ErrorObject *err);
int32_t znErrGetNumber(const ErrorObject *err);
const char *znErrGetRoutine(const ErrorObject *err);
const char *znErrGetText(const ErrorObject *err);
// Replaces the text of the first object with a pooled copy of text (null
// clears it).
void znErrSetText(ErrorObject *err, const char *text);
// Sets the severity of the first object.
void znErrSetSeverity(ErrorObject *err, ErrorSeverity severity);

// Severity table lookups. Codes outside 0..6 give "Error" and 'E'; letters map
// case-insensitively (D S I W E F Z), any other character to Error.
const char *znErrSeverityName(int32_t severity);
char znErrSeverityLetter(int32_t severity);
ErrorSeverity znErrSeverityFromLetter(int c);
// The style of a context (Stderr and LogFile verbose, the others terse).
ErrorStyle znErrContextStyle(ErrorContext context);

// Composes the whole chain in the style of context: objects joined by "\n+";
// terse "%s-%c-%d: " (or "%s-%c: " for number 0), verbose "%s: %s" with " %d"
// unless the number is 0, then ": "; the routine and ": " when not empty; then
// the text. "USER_FORMATTED" objects give their text alone. Returns a static
// text that the next composition overwrites; a null error gives "". Never null.
const char *znErrFormat(const ErrorObject *err, ErrorContext context);

// ---- Raising and traps ----------------------------------------------------

// One guarded region. Lives in the stack frame that sets it (use the scope
// helper ZnErrTrapScope or znErrTry below, never fill one by hand).
struct ErrorTrap {
    int32_t mask;         // classes caught; -1 catches every class
    ErrorObject *saved;   // pending error when the trap was set
    ErrorTrap *previous;  // the outer trap (head before this one was set)
};

// What a raise throws to reach its trap. Only the trap it names catches it;
// every other catch that sees it rethrows.
struct ZnErrUnwind {
    ErrorTrap *target;  // the trap that is to resume
};

// Raising unwinds with a C++ exception: never raise from a destructor, and
// never let a catch (...) swallow a ZnErrUnwind that it does not own.
//
// Raises err with class errClass: err becomes the pending error, with the old
// pending chain appended behind it when it is another object. Traps whose mask
// shares no bit with the class are dropped from the innermost outward; the
// first one that matches resumes (its outer trap becomes the head). With no
// trap left the pending chain is dispatched and the process ends with status
// 3, without unwinding. Does not return.
[[noreturn]] void znErrRaise(int32_t errClass, ErrorObject *err);
// Raises the error that znErrNewText makes of catalog, severity and text.
[[noreturn]] void znErrRaiseText(int32_t errClass, const char *catalog, ErrorSeverity severity, const char *text);

// The process-wide raise state: the pending chain (null when none), and the
// class of the last raise (0 once a handler absorbed it).
ErrorObject *znErrPending();
int32_t znErrRaisedClass();
// The innermost trap, or null.
ErrorTrap *znErrTrapHead();

// A trap as a scope object: construction links it as the innermost trap,
// remembering the pending error; leaving the scope in any way puts the outer
// trap back as the head. A raise that this trap catches arrives as a
// ZnErrUnwind whose target is this trap (test with Owns; rethrow otherwise);
// the handler then ends with PassOn or Absorb.
class ZnErrTrapScope {
  public:
    explicit ZnErrTrapScope(int32_t mask);
    ~ZnErrTrapScope();
    ZnErrTrapScope(const ZnErrTrapScope &) = delete;
    ZnErrTrapScope &operator=(const ZnErrTrapScope &) = delete;

    // True when the unwind is meant for this trap; then also remembers the
    // class of the raise for PassOn.
    bool Owns(const ZnErrUnwind &unwind);
    // Raises the pending chain again with the class this trap caught (a
    // nested absorb in the handler does not change it): it goes on to the
    // next matching outer trap, or ends the process. Does not return.
    [[noreturn]] void PassOn();
    // Releases the errors raised since the trap was set (the pending error
    // goes back to what it was then) and clears the raised class.
    void Absorb();
    // The class of the raise this trap caught, or 0.
    int32_t CaughtClass() const { return caughtClass_; }

  private:
    ErrorTrap trap_;       // the linked trap frame
    int32_t caughtClass_;  // class of the raise this trap caught, else 0
};

// What a handler of znErrTry decides.
enum class ZnErrOutcome : int32_t {
    PassOn = 0,  // raise the pending chain on to the outer traps
    Absorb = 1   // forget the errors raised inside the body
};
// The outcomes under the names handlers return them by.
constexpr ZnErrOutcome znErrPassOn = ZnErrOutcome::PassOn;
constexpr ZnErrOutcome znErrAbsorb = ZnErrOutcome::Absorb;

// Runs body() under a trap of mask. When body returns, returns true. When an
// error of a matching class is raised inside, the trap is unlinked and
// onRaise(raisedClass, pending) runs (clean-up goes there); it returns
// znErrAbsorb, after which the errors are released and false is returned, or
// znErrPassOn, after which the chain is raised on and znErrTry does not return.
template <class Body, class Handler>
bool znErrTry(int32_t mask, Body &&body, Handler &&onRaise) {
    ZnErrTrapScope scope(mask);
    try {
        body();
        return true;
    } catch (const ZnErrUnwind &unwind) {
        if (!scope.Owns(unwind)) throw;
    }
    if (onRaise(scope.CaughtClass(), znErrPending()) == znErrAbsorb) {
        scope.Absorb();
        return false;
    }
    scope.PassOn();
}
