// Formats an arbitrary format (cut to 128 bytes) inside a trap. The format is
// scanned first, and the arguments are supplied by the types its directives
// read, in the order the engine reads them, so that no directive reads an
// argument of another type or one that was not passed: formats that read more
// than four arguments or use a count conversion are only scanned. A malformed format (or one number with two types)
// must raise error 1600 and nothing else.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "znlib/err/znerr.h"
#include "znlib/format/znformat.h"
#include "znlib/format/znprint.h"

namespace {

const size_t kMaxFormat = 128;
const int kMaxArgs = 4;

enum Kind { KInt, KLong, KDouble, KString, KPointer, KInt64 };

// What a scan of the format tells about its arguments.
struct Plan {
    bool usable = true;                // arguments can be supplied
    bool malformed = false;            // the scan ended with a malformed piece
    bool numbered = false;             // numbered arguments
    std::vector<int> sequence;         // sequential: kinds in reading order
    int numberKind[PrintMaxArgs + 1];  // numbered: kind per number, -1 unknown
    int numberCode[PrintMaxArgs + 1];  // numbered: first type code per number

    Plan() {
        for (int &k : numberKind) k = -1;
        for (int &c : numberCode) c = 0;
    }
};

int kindOf(int code) {
    switch (code) {
    case ArgInt:
    case ArgShort:
    case ArgChar:
        return KInt;
    case ArgLong:
        return KLong;
    case ArgDouble:
        return KDouble;
    case ArgString:
        return KString;
    case ArgPointer:
        return KPointer;
    case ArgInt64:
        return KInt64;
    default:
        return -1;  // the count conversions
    }
}

// Records the type of number n. A number given a second, different type code
// makes the engine raise 1600 when it meets it; the value is read (if at all)
// by the first type, which is what is supplied.
void setNumber(Plan *plan, int n, int code) {
    if (plan->numberCode[n] == 0) {
        plan->numberCode[n] = code;
        plan->numberKind[n] = kindOf(code);
        if (plan->numberKind[n] < 0) plan->usable = false;
    } else if (plan->numberCode[n] != code) {
        plan->malformed = true;
    }
}

int planPiece(PrintPiece *piece, void *context) {
    Plan *plan = static_cast<Plan *>(context);
    int kind = znPrintPieceKind(piece);
    if (kind == PrintMalformed) {
        plan->malformed = true;
        return 1;
    }
    if (kind != PrintDirective) return 1;
    int type = znPrintArgType(piece);
    int value = kindOf(type & (ArgValueMask | ArgCountMask));
    if (value < 0) plan->usable = false;
    if (znPrintPieceArgNo(piece) == -1) {
        if (type & PrintWidthArg) plan->sequence.push_back(KInt);
        if (type & PrintPrecisionArg) plan->sequence.push_back(KInt);
        plan->sequence.push_back(value);
        return 1;
    }
    plan->numbered = true;
    int code = type & ArgValueMask;
    if (code == 0) code = type & ArgCountMask;
    setNumber(plan, znPrintPieceArgNo(piece), code);
    if (type & PrintWidthArg) setNumber(plan, piece->width, ArgInt);
    if (type & PrintPrecisionArg) setNumber(plan, piece->precision, ArgInt);
    return 1;
}

const char kText[] = "fuzzed text";

// Calls znSnprintf with one argument of each kind in kinds, in order.
template <class... T>
void format(char *buffer, int size, const char *f, const std::vector<int> &kinds, size_t i, T... v) {
    if constexpr (sizeof...(T) < kMaxArgs) {
        if (i < kinds.size()) {
            int n = (int)i;
            switch (kinds[i]) {
            case KInt:
                return format(buffer, size, f, kinds, i + 1, v..., n * 37 - 50);
            case KLong:
                return format(buffer, size, f, kinds, i + 1, v..., (long)n * -123456789L);
            case KDouble:
                return format(buffer, size, f, kinds, i + 1, v..., (double)n * 1234.5678 - 1e6);
            case KString:
                return format(buffer, size, f, kinds, i + 1, v..., (const char *)kText);
            case KPointer:
                return format(buffer, size, f, kinds, i + 1, v..., (void *)buffer);
            default:
                return format(buffer, size, f, kinds, i + 1, v..., (int64_t)n * -9876543210LL);
            }
        }
    }
    znSnprintf(buffer, size, f, v...);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***argv) {
    // The text of error 1600 comes from the library's catalog: the build's
    // catalogs folder, found from the harness's own place (bin/).
    std::string self = (*argv)[0];
    size_t slash = self.rfind('/');
    std::string dir = slash == std::string::npos ? "." : self.substr(0, slash);
    setenv("QDIR", (dir + "/../catalogs/").c_str(), 0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    int bufferSize = 1 + data[0] % 64;  // also exercise cut output
    std::string f(reinterpret_cast<const char *>(data + 1), size - 1 > kMaxFormat ? kMaxFormat : size - 1);
    f = f.c_str();

    Plan plan;
    znPrintScan(f.c_str(), planPiece, &plan);
    std::vector<int> kinds = plan.sequence;
    if (plan.numbered) {
        // The engine reads numbers in order while their types are known.
        kinds.clear();
        for (int n = 1; n <= PrintMaxArgs && plan.numberKind[n] != -1; n++) kinds.push_back(plan.numberKind[n]);
    }
    if (!plan.usable || kinds.size() > (size_t)kMaxArgs) return 0;

    char buffer[64];
    bool raised = false;
    int number = 0;
    znErrTry(
        znErrClassResource, [&] { format(buffer, bufferSize, f.c_str(), kinds, 0); },
        [&](int32_t, ErrorObject *err) {
            raised = true;
            number = znErrGetNumber(err);
            return znErrAbsorb;
        });
    if (raised != plan.malformed) __builtin_trap();
    if (raised && number != 1600) __builtin_trap();
    if (!raised && strlen(buffer) >= (size_t)bufferSize) __builtin_trap();
    return 0;
}
