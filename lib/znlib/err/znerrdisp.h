// Dispositions of a dispatched error: the error log, the display on the
// console or in a message box, and the fatal end of the process.
#pragma once

#include "znlib/err/znerr.h"

// Takes err to its dispositions and releases it. When err is the pending
// error, nothing is pending afterwards; when another chain is pending, that
// chain is appended behind err first (and is no longer pending). err is then
// logged (znErrLog) and, by the severity of its first object: Fatal and
// Internal Error end the process (znErrFatal, status 3, does not return);
// Disabled is released unseen; any other is shown (znErrShow) and released.
void znErrDispatch(ErrorObject *err);
// Hands err to the dispatcher (znErrDispatch unless replaced).
void znErrReport(ErrorObject *err);
// znErrReport of a new error made of the four values (number 0).
void znErrReportText(const char *routine, const char *catalog, ErrorSeverity severity, const char *text);
// znErrDispatch of a new text error (no routine, number 0).
void znErrDispatchText(const char *catalog, ErrorSeverity severity, const char *text);
// Shows the chain composed for AlertBox (terse) with znShowText.
void znErrShow(const ErrorObject *err);
// The fatal report "\n*** Fatal error encountered ***\n%s\n" of the chain
// composed for Stderr (verbose) through znLogMessage, then znExitFatal. Does
// not return.
[[noreturn]] void znErrFatal(ErrorObject *err);

// A routine that receives every reported error (and owns it from then on).
typedef void (*ZnErrDispatcher)(ErrorObject *err);
// Replaces the dispatcher behind znErrReport (null puts znErrDispatch back)
// and returns the one it replaces. Nothing in the daemon replaces it.
ZnErrDispatcher znErrSetDispatcher(ZnErrDispatcher dispatcher);

// Writes the chain composed for LogFile and a line feed to the error log,
// then flushes it. Status errors and errors numbered 1120 (the log's own
// reports) are never logged; nothing is written once logging is off. Opens
// the log first when it is not initialised.
void znErrLog(const ErrorObject *err);
// Makes the log's file name ("unknown.err" in ZN_LOGDIR or the current
// directory), checks that the file can be created (deleting an old one), and
// makes the name absolute; a failure reports a 1120 Warning and, when the
// file cannot be created, turns logging off for the rest of the process.
// Runs at most once; znErrLog calls it at the first error to be logged.
void znErrLogOpen();
// The log's file name once initialised (absolute), else null. Logging on?
const char *znErrLogPath();
bool znErrLogEnabled();
