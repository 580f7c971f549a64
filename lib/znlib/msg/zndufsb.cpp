// The binary data file layer: the prefix, typed reads with size, sign and
// byte-order conversion, seeks that skip the prefix. Items are converted byte
// by byte, so the result is the same on every build.
#include "znlib/msg/zndufsb.h"

#include <cerrno>
#include <climits>
#include <cstring>

#include "znlib/err/znerr.h"
#include "znlib/msg/znerrbuild.h"
#include "znlib/format/znformat.h"
#include "znlib/fs/znfile.h"
#include "znlib/fs/znpath.h"
#include "znlib/mem/znmem.h"
#include "znlib/msg/znmsg.h"
#include "znlib/strings/znstr.h"

namespace {

// The allocator keeps a tag by its address, so this must be a constant that lives as long as the
// process.
constexpr const char *kTag = "lib\\znlib\\zndufsb";
// Stored in each handle by znDufsBSetup, compared by znDufsBIDIsValid and zeroed by znDufsBFclose.
constexpr uint32_t kValidMark = 0x01234567u;
constexpr int kScratch = 16;  // the widest stored item

// Sizes in memory of the item types 0 to 6.
constexpr int kMemSize[7] = {1, 2, 4, 4, 4, 4, 8};

// Stores 1 in two bytes and looks at the first: a host that puts the least significant byte first
// shows 1 there, the other kind 0.
bool hostIsBigEndian() {
    const uint16_t one = 1;
    unsigned char first;
    memcpy(&first, &one, 1);
    return first == 0;
}

// Swaps from both ends towards the middle, in place; a length of 0 or 1 changes nothing.
void reverse(unsigned char *p, int n) {
    for (int i = 0, j = n - 1; i < j; ++i, --j) {
        unsigned char t = p[i];
        p[i] = p[j];
        p[j] = t;
    }
}

// True when path names the library's own catalog (base "znlib", extension
// "zmb", either in any case): its failures cannot take their texts from it.
bool isOwnCatalog(const char *path) {
    // A null path counts as some other file, which znDufsBFopen relies on when it asks before
    // refusing a null path.
    if (!path) return false;
    char base[znPathSize], ext[znPathSize];
    if (znPathSplit(path, nullptr, nullptr, base, ext) != znPathOk) return false;
    // Only a is folded to lower case, so b must be given in lower case. The last test demands that
    // both texts end together: "ZNLIB" matches "znlib", "znlib2" does not.
    auto same = [](const char *a, const char *b) {
        for (; *a && *b; ++a, ++b) {
            char x = (*a >= 'A' && *a <= 'Z') ? static_cast<char>(*a + 32) : *a;
            if (x != *b) return false;
        }
        return *a == *b;
    };
    return same(base, "znlib") && same(ext, "zmb");
}

// Raises the built-in Fatal text that stands for error number of the
// library's own catalog file.
[[noreturn]] void raiseOwnCatalog(int32_t errClass, int32_t number) {
    // The text is formatted here from constants, with no catalog lookup, because the catalog being
    // reported on may be the very one that failed to open.
    char text[160];
    znSnprintf(text, sizeof text,
               "ZNLIB Error %d: Error %d occured while trying to open or read the binary message file %s.%s!\n", 1008,
               number, "znlib", "zmb");
    znErrRaiseText(errClass, "znlib", znSevFatal, text);
}

// The stored size of an item type (0 for types without one).
int storedSize(const BinaryFile *h, int type) {
    // znDufsBRead deals with raw and counted items before it asks for a size. Type 3 shares the
    // stored width of an int.
    switch (type) {
    case ZnDufsBShort:
        return h->shortSize;
    case ZnDufsBInt:
    case 3:
        return h->intSize;
    case ZnDufsBLong:
        return h->longSize;
    case ZnDufsBFloat:
        return h->floatSize;
    case ZnDufsBDouble:
        return h->doubleSize;
    default:
        return 0;
    }
}

// Reads count items whose stored size S differs from the size in memory N,
// one by one. Returns the items stored.
int32_t readConverted(BinaryFile *h, unsigned char *out, int32_t count, int S, int N, int isSigned) {
    const bool bigHost = hostIsBigEndian();
    int32_t done = 0;
    for (; done < count; ++done, out += N) {
        unsigned char item[kScratch];
        // A short read ends the loop: the items before it are already in out and counted, the
        // partial one is dropped although its bytes have been consumed.
        if (fread(item, 1, static_cast<size_t>(S), h->stream) != static_cast<size_t>(S)) break;
        if (h->swap) reverse(item, S);  // now least significant byte first
        // The top byte decides the sign, and only isSigned equal to 1 asks for it. With S 2 and N
        // 4, the stored bytes FF FE (most significant first) become FE FF, fill is FF, and the
        // result FE FF FF FF is -2.
        unsigned char fill = (isSigned == 1 && (item[S - 1] & 0x80)) ? 0xFF : 0x00;
        unsigned char value[kScratch];
        if (S < N) {
            memset(value, fill, static_cast<size_t>(N));
            memcpy(value, item, static_cast<size_t>(S));
        } else {
            memcpy(value, item, static_cast<size_t>(N));
            bool fits = true;
            // Narrowing loses nothing only if each dropped byte is pure sign or zero fill. Eight
            // bytes holding 0xFFFFFFFF fit four bytes unsigned; signed they do not, since the fill
            // is 00 but the kept top bit is set.
            for (int i = N; i < S; ++i) fits = fits && item[i] == fill;
            // A signed value also needs its sign in the top bit that is kept.
            if (isSigned == 1 && ((value[N - 1] & 0x80) != 0) != (fill == 0xFF)) fits = false;
            if (!fits) {
                if (isOwnCatalog(h->path)) raiseOwnCatalog(znErrClassResource, 1320);
                znErrRaiseMsg(znErrClassResource, znRoutineContext("znDufsBRead"), znMsgLibCatalog(), 1320, h->path, S,
                              N);
            }
        }
        // Up to here the value is least significant byte first whatever the host, so only a
        // big-endian host needs it turned round.
        if (bigHost) reverse(value, N);
        memcpy(out, value, static_cast<size_t>(N));
    }
    return done;
}

bool isKnownMode(const char *mode) {
    return strcmp(mode, "r") == 0 || strcmp(mode, "w") == 0 || strcmp(mode, "w+") == 0;
}

[[noreturn]] void raiseBadMode(const char *path, const char *mode) {
    if (isOwnCatalog(path)) raiseOwnCatalog(znErrClassMisuse, 1306);
    znErrRaiseMsg(znErrClassMisuse, znRoutineContext("znDufsBSetup"), znMsgLibCatalog(), 1306, path, mode);
}

}  // namespace

void znDufsBIDIsValid(const BinaryFile *handle) {
    if (!handle || handle->mark != kValidMark) {
        znErrRaiseMsg(znErrClassMisuse, znRoutineContext("znDufsBIDIsValid"), znMsgLibCatalog(), 1310);
    }
}

// Turns the two prefix values into a handle and does no input or output itself. If a check raises
// an error the stream is still the caller's to close; on success it belongs to the handle and
// znDufsBFclose closes it.
BinaryFile *znDufsBSetup(int version, int flags, FILE *stream, const char *mode, const char *path) {
    const char *routine = "znDufsBSetup";
    int longSize = (flags & ZnDufsBLong8) ? 8 : 4;
    // A two-bit field selects the width: 0, 1, 2 and 3 give 2, 4, 8 and 16 bytes.
    int intSize = 2 << ((flags >> ZnDufsBIntShift) & 3);
    int shortSize = (flags & ZnDufsBShort4) ? 4 : 2;
    int floatSize = (flags & ZnDufsBFloat8) ? 8 : 4;
    int doubleSize = (flags & ZnDufsBDouble16) ? 16 : 8;
    bool own = isOwnCatalog(path);
    if (version != ZnDufsBVersion) {
        if (own) raiseOwnCatalog(znErrClassResource, 1300);
        znErrRaiseMsg(znErrClassResource, znRoutineContext(routine), znMsgLibCatalog(), 1300, version, path);
    }
    if (!(flags & ZnDufsBMarker)) {
        if (own) raiseOwnCatalog(znErrClassResource, 1301);
        znErrRaiseMsg(znErrClassResource, znRoutineContext(routine), znMsgLibCatalog(), 1301);
    }
    // Floating-point items must have their size in memory, because readConverted widens and
    // narrows by sign or zero fill, which is meaningful for integers only.
    if (floatSize != 4 || doubleSize != 8) {
        if (own) raiseOwnCatalog(znErrClassResource, 1302);
        znErrRaiseMsg(znErrClassResource, znRoutineContext(routine), znMsgLibCatalog(), 1302, path);
    }
    if (longSize > kScratch || intSize > kScratch || shortSize > kScratch) {
        if (own) raiseOwnCatalog(znErrClassResource, 1303);
        znErrRaiseMsg(znErrClassResource, znRoutineContext(routine), znMsgLibCatalog(), 1303, path, kScratch);
    }
    if (!mode || !isKnownMode(mode)) raiseBadMode(path, mode);

    BinaryFile *h = static_cast<BinaryFile *>(znMalloc(sizeof(BinaryFile), kTag));
    h->stream = stream;
    // The handle holds its own path text for later error messages; znDufsBFclose frees it.
    h->path = znStrDup(path);
    h->mark = kValidMark;
    h->swap = (flags & ZnDufsBMsbFirst) ? 1 : 0;
    h->longSize = longSize;
    h->intSize = intSize;
    h->shortSize = shortSize;
    h->floatSize = floatSize;
    h->doubleSize = doubleSize;
    return h;
}

BinaryFile *znDufsBFopen(const char *path, const char *mode) {
    if (!path || !mode) {
        if (isOwnCatalog(path)) raiseOwnCatalog(znErrClassMisuse, 1311);
        znErrRaiseMsg(znErrClassMisuse, znRoutineContext("znDufsBFopen"), znMsgLibCatalog(), 1311);
    }
    const bool reading = strchr(mode, 'r') != nullptr;
    const bool writing = strchr(mode, 'w') != nullptr;
    // A mode that would write the prefix into a file it must not touch (an
    // append, say) is refused before the file is opened.
    if (!reading && !isKnownMode(mode)) raiseBadMode(path, mode);

    char binaryMode[8];
    // Room is kept for the added "b" and the terminator, so a mode may have at most six
    // characters.
    if (strlen(mode) > sizeof binaryMode - 2) raiseBadMode(path, mode);
    strcpy(binaryMode, mode);
    strcat(binaryMode, "b");
    FILE *stream = fopen(path, binaryMode);
    if (!stream) return nullptr;

    // These are the values written to a new file; when reading, the file's own two bytes replace
    // them. Both cases then pass through the same checks in znDufsBSetup.
    unsigned char prefix[2] = {ZnDufsBVersion, ZnDufsBOwnFlags};
    if (reading) {
        if (fseek(stream, 0, SEEK_SET) != 0 || fread(prefix, 1, 2, stream) != 2) {
            // Closing the stream may change errno, so the cause of the failure is put back for the
            // caller.
            int saved = errno;
            fclose(stream);
            errno = saved;
            return nullptr;
        }
    } else if (fwrite(prefix, 1, 2, stream) != 2) {
        int saved = errno;
        fclose(stream);
        znFileRemove(path, 3);
        errno = saved;
        return nullptr;
    }

    BinaryFile *h = nullptr;
    // znDufsBSetup reports a refused prefix or mode by raising an error, which would otherwise
    // leave the stream open. The handler closes it before removing the file, as some platforms
    // refuse to remove an open one.
    znErrTry(
        znErrMaskAll, [&] { h = znDufsBSetup(prefix[0], prefix[1], stream, mode, path); },
        [&](int32_t, ErrorObject *) {
            fclose(stream);
            if (writing) znFileRemove(path, 3);
            return znErrPassOn;
        });
    return h;
}

int32_t znDufsBRead(BinaryFile *handle, void *buffer, int32_t count, int type, int isSigned) {
    znDufsBIDIsValid(handle);
    unsigned char *out = static_cast<unsigned char *>(buffer);
    // A counted item is one length byte followed by that many bytes. count is ignored, so buffer
    // needs room for 256 bytes: up to 255 of text and the terminator. The result is 1 for a whole
    // item, 0 otherwise.
    if (type == ZnDufsBCounted) {
        int n = fgetc(handle->stream);
        if (n == EOF) return 0;
        if (fread(out, 1, static_cast<size_t>(n), handle->stream) != static_cast<size_t>(n)) return 0;
        out[n] = '\0';
        return 1;
    }
    if (type < 0 || type > ZnDufsBDouble || count <= 0) return 0;
    if (type == ZnDufsBRaw) {
        return static_cast<int32_t>(fread(out, 1, static_cast<size_t>(count), handle->stream));
    }
    const int N = kMemSize[type], S = storedSize(handle, type);
    // Differing widths need the item-by-item path; equal ones are read in one call and at most
    // reversed in place.
    if (S != N) return readConverted(handle, out, count, S, N, isSigned);

    int32_t got = static_cast<int32_t>(fread(out, static_cast<size_t>(N), static_cast<size_t>(count), handle->stream));
    // swap tells that the file is most significant byte first, so bytes are reversed exactly when
    // file and host disagree.
    if ((handle->swap != 0) != hostIsBigEndian()) {
        for (int32_t i = 0; i < got; ++i) reverse(out + static_cast<size_t>(i) * N, N);
    }
    return got;
}

int znDufsBSeek(BinaryFile *handle, int32_t offset, int origin) {
    znDufsBIDIsValid(handle);
    switch (origin) {
    case 0:
        // Offset 0 is the first byte after the two-byte prefix. The upper limit keeps offset + 2
        // within 32 bits, which matters where long is that narrow.
        if (offset < 0 || offset > INT32_MAX - 2) return 1;
        return fseek(handle->stream, static_cast<long>(offset) + 2, SEEK_SET) != 0;
    case 1:
        return fseek(handle->stream, offset, SEEK_CUR) != 0;
    case 2:
        return fseek(handle->stream, offset, SEEK_END) != 0;
    default:
        return 1;
    }
}

int32_t znDufsBDataSize(BinaryFile *handle) {
    znDufsBIDIsValid(handle);
    long here = ftell(handle->stream);
    if (here < 0 || fseek(handle->stream, 0, SEEK_END) != 0) return -1;
    long end = ftell(handle->stream);
    // The seek back comes first in the test, so the caller's position is restored even when the
    // end could not be told.
    if (fseek(handle->stream, here, SEEK_SET) != 0 || end < 0) return -1;
    int64_t size = static_cast<int64_t>(end) - 2;
    // A file shorter than its prefix counts as empty, and a size beyond 32 bits is reported as
    // INT32_MAX.
    if (size < 0) return 0;
    return size > INT32_MAX ? INT32_MAX : static_cast<int32_t>(size);
}

void znDufsBFclose(BinaryFile *handle) {
    znDufsBIDIsValid(handle);
    // Stream and path are reachable only through the handle, so they are released before it.
    fclose(handle->stream);
    znStrFree(handle->path);
    handle->mark = 0;
    znFree(handle);
}
