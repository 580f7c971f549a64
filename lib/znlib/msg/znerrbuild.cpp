// Errors built from catalog messages: generation of the text, the split of
// its severity bracket, and the chains that report malformed texts.
#include "znlib/msg/znerrbuild.h"

#include "znlib/format/znformat.h"
#include "znlib/msg/znmsg.h"
#include "znlib/strings/znstr.h"

namespace {

// The problems of a catalog text's severity bracket (message numbers of the
// library's catalog).
constexpr int32_t kNoOpenBracket = 1101;
constexpr int32_t kNoCloseBracket = 1104;
constexpr int32_t kEmptySeverity = 1106;
constexpr int32_t kNothingAfter = 1107;

constexpr int kTokenSize = 128;  // a severity token keeps 127 characters

// Splits the bracket off text into err. Returns 0, or the problem's number.
int32_t splitSeverity(ErrorObject *err, const char *text) {
    if (text[0] != '[') return kNoOpenBracket;
    char token[kTokenSize];
    const char *after = znStrToken(text + 1, token, kTokenSize, "]");
    if (!after || *after != ']') return kNoCloseBracket;
    if (token[0] == '\0') return kEmptySeverity;
    znErrSetSeverity(err, znErrSeverityFromLetter(static_cast<unsigned char>(*znStrSkipSpace(token))));
    const char *message = after + 1;
    if (*message == '\0') return kNothingAfter;
    znErrSetText(err, message);
    return 0;
}

}  // namespace

ErrorObject *znErrBuildVa(const char *routine, MessageCatalog *catalog, int32_t number, va_list args) {
    // The routine text may live in a shared static text that generating the
    // message overwrites: keep a copy first.
    char *routineCopy = znStrDup(routine);
    va_list ap;
    va_copy(ap, args);
    const char *text = znMsgGenerateStatic(catalog, number, ap);
    va_end(ap);
    ErrorObject *err = znErrNew(routineCopy, znMsgGetFilename(catalog), number, znSevError, nullptr);
    if (routineCopy) znStrFree(routineCopy);

    int32_t problem = splitSeverity(err, text);
    if (problem == 0) return err;
    znErrSetText(err, text);  // before the lead's text replaces the shared buffer
    ErrorObject *lead;
    if (znStrEqual(znErrGetCatalog(err), "znlib") && number >= 1101 && number <= 1110) {
        lead = znErrNew(znRoutineContext("znErrBuildVa"), "znlib", 0, znSevError,
                        "Problem building internal Error Handling message.  Perhaps someone should not have "
                        "alterned the znlib message file.");
    } else {
        lead = znErrBuild(nullptr, znMsgLibCatalog(), problem);
    }
    return znErrChain(lead, err);
}

ErrorObject *znErrBuild(const char *routine, MessageCatalog *catalog, int32_t number, ...) {
    va_list args;
    va_start(args, number);
    ErrorObject *err = znErrBuildVa(routine, catalog, number, args);
    va_end(args);
    return err;
}

void znErrRaiseMsg(int32_t errClass, const char *routine, MessageCatalog *catalog, int32_t number, ...) {
    va_list args;
    va_start(args, number);
    ErrorObject *err = znErrBuildVa(routine, catalog, number, args);
    va_end(args);
    znErrRaise(errClass, err);
}
