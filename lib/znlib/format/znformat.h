// The formatting engine's entry points: printf-style formatting into a caller's
// buffer or into buffers owned by the library, with numbered arguments
// ('%2$s'), star widths and 64-bit integers ('%Ld'). Every message text of the
// library passes through here.
#pragma once

#include <cstdarg>
#include <cstdint>

// The format language: '%' [n '$'] [flags -+ #0] [width: digits | * | *n$]
// ['.' [precision: digits | * | *n$]] conversion, where the conversion is one
// of d i o u x X (optionally with h, l or L = 64-bit), the counts hn and ln,
// e E f g G (optionally with l), c s p; "%%" is one '%'. A format may use
// numbered arguments (1 to 99, every number up to the highest referenced, each
// number with one type) or sequential ones, never both. '%c' with the zero
// character and '%s' with null give an empty text; a negative star width
// counts as none and a negative star precision as 0; '%p' prints as '%#lx'.
// The count conversions store the number of characters produced so far.
// Widths and precisions go up to 1048575. A malformed format (or a star value
// above that limit) raises error 1600 of the "znlib" catalog (class 2) with
// the whole format as its argument: the call does not return.

// The core. Formats into buffer (size bytes, size - 1 characters and a NUL at
// most) and stores the text's full length + 1 in *needed (when needed is not
// null). Returns 0 when the whole text was stored and -1 when it was cut (the
// buffer then holds its first size - 1 characters and a NUL). A null buffer, a
// size of 0 or less or a null format give -1 and leave *needed unset. The
// argument list is read once; the caller owns it (va_end stays with the caller).
int znSprintf(char *buffer, int size, int *needed, const char *format, va_list args);
// As znSprintf without the needed size.
int znVsnprintf(char *buffer, int size, const char *format, va_list args);
// As znVsnprintf with variable arguments.
int znSnprintf(char *buffer, int size, const char *format, ...);

// Formats into the library's result buffer, which grows to fit any text, and
// returns it; null when format is null. The text stays valid until the next
// call of znStaticVsprintf or znStaticSprintf (from anywhere, the error layer
// included): copy it to keep it. Once the buffers are large enough no memory
// is allocated. Never returns null for a non-null format.
char *znStaticVsprintf(const char *format, va_list args);
// As znStaticVsprintf with variable arguments.
char *znStaticSprintf(const char *format, ...);

// Flag bits of the 64-bit converter.
constexpr unsigned ZnInt64Unsigned = 0x1;     // value taken as unsigned 64-bit, never signed
constexpr unsigned ZnInt64Upper = 0x2;        // upper-case digits and 'X' in the prefix
constexpr unsigned ZnInt64Left = 0x10;        // spaces after the text up to the width
constexpr unsigned ZnInt64Zero = 0x20;        // zeros between sign/prefix and digits up to the width
constexpr unsigned ZnInt64Plus = 0x100;       // non-negative signed value gets '+'
constexpr unsigned ZnInt64Space = 0x200;      // non-negative signed value gets ' '
constexpr unsigned ZnInt64Alternate = 0x800;  // octal gets '0', hexadecimal '0x' / '0X'

// Converts value in radix 8, 10 or 16 (any other radix counts as 10), padded to
// width (0 or more) with at least minDigits digits (0 or more; with 0 the
// value 0 gives no digits), under the flag bits above. Returns the text in the
// library's 64-bit text area, which grows to fit; valid until the next
// conversion (znInt64Format, znInt64Directive, znInt64ToText or a '%L'
// directive). Never null.
char *znInt64Format(int64_t value, int radix, int width, int minDigits, unsigned flags);
// Maps the parts of a '%L' directive to znInt64Format: width -1 counts as 0,
// precision -1 as 1 (the minimum digit count); flagText ("-+ #0" letters, null
// for none) and convText (containing d, i, o, u, x or X) choose the flags and
// the radix. Returns the text as znInt64Format does.
char *znInt64Directive(int64_t value, int width, int precision, const char *flagText, const char *convText);
// znInt64Format with width 0, minimum digits 1 and no flags.
char *znInt64ToText(int64_t value, int radix);

// Grows the static area *area of *size bytes to at least newSize bytes under
// the memory tag "znStaticBuffer"; areas never shrink, and the contents up to
// the old size are kept. Keeps exactly one exit handler (znFree of the area)
// recorded per area: the old one is withdrawn before the reallocation and the
// new one recorded after it. Never fails (the allocator does not return null).
void znStaticGrow(char **area, int32_t *size, int32_t newSize);
