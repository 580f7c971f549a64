// Dispatch of errors to their dispositions: log, display, fatal end.
#include "znlib/err/znerrdisp.h"

#include "znlib/err/znerrint.h"
#include "znlib/exit/znprocend.h"

namespace {

ZnErrDispatcher dispatcher = znErrDispatch;  // behind znErrReport

}  // namespace

void znErrDispatch(ErrorObject *err) {
    ErrorObject **pending = znErrPendingSlot();
    // The slot is emptied before logging because znErrLog may report a 1120 Warning, which by
    // default re-enters here; a chain still pending would be joined behind that Warning and
    // released while this call still uses it.
    err = znErrJoinPending(err, *pending);
    *pending = nullptr;
    if (err == nullptr) return;
    znErrLog(err);
    // Only the first object decides: a Warning with a Fatal error chained behind it is shown and
    // the process goes on.
    switch (err->severity) {
    case znSevFatal:
    case znSevInternal:
        // Does not return, so control cannot fall into the Disabled case.
        znErrFatal(err);
    case znSevDisabled:
        break;
    default:
        znErrShow(err);
        break;
    }
    znErrFree(err);
}

void znErrReport(ErrorObject *err) { dispatcher(err); }

ZnErrDispatcher znErrSetDispatcher(ZnErrDispatcher routine) {
    ZnErrDispatcher old = dispatcher;
    dispatcher = routine != nullptr ? routine : znErrDispatch;
    return old;
}

void znErrReportText(const char *routine, const char *catalog, ErrorSeverity severity, const char *text) {
    znErrReport(znErrNew(routine, catalog, 0, severity, text));
}

// Bypasses the dispatcher variable, so a routine set by znErrSetDispatcher does not receive this
// error.
void znErrDispatchText(const char *catalog, ErrorSeverity severity, const char *text) {
    znErrDispatch(znErrNewText(catalog, severity, text));
}

void znErrShow(const ErrorObject *err) { znShowText(znErrFormat(err, AlertBox)); }

void znErrFatal(ErrorObject *err) {
    znLogMessage("\n*** Fatal error encountered ***\n%s\n", znErrFormat(err, Stderr));
    znExitFatal();
}
