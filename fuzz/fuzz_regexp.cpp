// Compiles an arbitrary expression and runs it on an arbitrary text, inside a
// trap for the engine's raises. Input: one byte giving the expression's
// length, the expression, then the text (both cut to 64 bytes). A backtracking
// matcher is exponential on some expressions by design, so the text is cut
// further as the expression holds more operators (about a million paths at
// most).
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "znlib/err/znerr.h"
#include "znlib/regexp/znregexp.h"

namespace {

const size_t kMaxPart = 64;

// The longest text for an expression with the given operator count.
size_t textLimit(const std::string &expr) {
    int ops = 0;
    for (char c : expr)
        if (c == '|' || c == '*' || c == '+' || c == '?') ops++;
    if (ops == 0) return kMaxPart;
    size_t limit = (size_t)(6.0 / std::log10((double)ops + 1.0));
    return limit < 4 ? 4 : limit > kMaxPart ? kMaxPart : limit;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    size_t exprLength = data[0] % (kMaxPart + 1);
    if (exprLength > size - 1) exprLength = size - 1;
    std::string expr(reinterpret_cast<const char *>(data + 1), exprLength);
    expr = expr.c_str();  // up to the first NUL, as the engine sees it
    std::string text(reinterpret_cast<const char *>(data + 1 + exprLength), size - 1 - exprLength);
    text = text.c_str();
    size_t limit = textLimit(expr);
    if (text.size() > limit) text.resize(limit);

    znRegexpT *re = nullptr;
    znErrTry(
        znErrClassResource, [&] { re = znRegComp(expr.c_str()); }, [](int32_t, ErrorObject *) { return znErrAbsorb; });
    if (re == nullptr) return 0;

    const char *m[ZnRxMatchSize];
    int found = 0;
    znErrTry(
        znErrClassResource, [&] { found = znRegExec(re, m, text.c_str()); },
        [](int32_t, ErrorObject *) { return znErrAbsorb; });
    if (found == 1) {
        const char *begin = text.c_str();
        const char *end = begin + text.size();
        // Every reported position lies inside the text, and each group's end
        // is not before its start.
        for (int g = 0; g < ZnRxMatchSize / 2; g++) {
            const char *s = m[g];
            const char *e = m[g + ZnRxMatchSize / 2];
            if ((s != nullptr && (s < begin || s > end)) || (e != nullptr && (e < begin || e > end))) __builtin_trap();
            char copy[kMaxPart + 1];
            int r = znRegSubCopy(m, g, copy, sizeof copy);
            if (r == 1 && (size_t)(e - s) != strlen(copy)) __builtin_trap();
        }
        if (m[0] == nullptr || m[10] == nullptr || m[10] < m[0]) __builtin_trap();
    }
    znRegFree(re);
    return 0;
}
