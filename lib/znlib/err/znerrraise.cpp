// Raising errors to traps with class masks. A trap is a scope object linked
// into one process-wide chain; a raise unwinds with a C++ exception aimed at
// the innermost trap whose mask matches, or dispatches and ends the process.
#include "znlib/err/znerr.h"
#include "znlib/err/znerrdisp.h"
#include "znlib/err/znerrint.h"
#include "znlib/exit/znprocend.h"

namespace {

ErrorObject *pending = nullptr;  // the error being raised and those before it
int32_t raisedClass = 0;         // class of the last raise; 0 once absorbed
ErrorTrap *trapHead = nullptr;   // the innermost trap

}  // namespace

ErrorObject **znErrPendingSlot() { return &pending; }

bool znErrInChain(const ErrorObject *chain, const ErrorObject *obj) {
    for (; chain != nullptr; chain = chain->next)
        if (chain == obj) return true;
    return false;
}

ErrorObject *znErrJoinPending(ErrorObject *err, ErrorObject *old) {
    if (err == nullptr) return old;
    if (old == nullptr || znErrInChain(err, old)) return err;
    if (znErrInChain(old, err)) return old;
    return znErrChain(err, old);
}
ErrorObject *znErrPending() { return pending; }
int32_t znErrRaisedClass() { return raisedClass; }
ErrorTrap *znErrTrapHead() { return trapHead; }

void znErrRaise(int32_t errClass, ErrorObject *err) {
    raisedClass = errClass;
    pending = znErrJoinPending(err, pending);
    while (trapHead != nullptr && (trapHead->mask & errClass) == 0) trapHead = trapHead->previous;
    if (trapHead != nullptr) {
        ErrorTrap *target = trapHead;
        trapHead = target->previous;
        throw ZnErrUnwind{target};
    }
    // Nobody catches it: dispatch the chain and end here, without unwinding.
    znPreExit();
    znErrDispatch(pending);
    znExitFatal();
}

void znErrRaiseText(int32_t errClass, const char *catalog, ErrorSeverity severity, const char *text) {
    znErrRaise(errClass, znErrNewText(catalog, severity, text));
}

ZnErrTrapScope::ZnErrTrapScope(int32_t mask) : caughtClass_(0) {
    trap_.mask = mask;
    trap_.saved = pending;
    trap_.previous = trapHead;
    trapHead = &trap_;
}

ZnErrTrapScope::~ZnErrTrapScope() {
    // A raise that resumed here or further out has already moved the head
    // past this trap; otherwise the scope ends with this trap innermost.
    if (trapHead == &trap_) trapHead = trap_.previous;
}

bool ZnErrTrapScope::Owns(const ZnErrUnwind &unwind) {
    if (unwind.target != &trap_) return false;
    caughtClass_ = raisedClass;
    return true;
}

void ZnErrTrapScope::PassOn() { znErrRaise(caughtClass_ != 0 ? caughtClass_ : raisedClass, pending); }

void ZnErrTrapScope::Absorb() {
    if (pending != nullptr) znErrDiscardTo(&pending, trap_.saved);
    raisedClass = 0;
}
