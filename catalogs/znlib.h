/* znlib.h: the texts of the utility library's numbered messages, compiled by
 * zmbc into znlib.zmb. Every text begins with its severity letter in square
 * brackets and is a format for the arguments that the raising code passes,
 * in the order given in the comment above it. */
#ifndef ZNLIB_MESSAGES_H
#define ZNLIB_MESSAGES_H

#define ZNLIB_CATALOG_IDENTITY -1 /* "znlib" */
#define ZNLIB_CATALOG_VERSION -2 /* "5.0.0" */

/* Catalog registry and lookup. */
/* the extension "zmb" */
#define ZNMSG_NO_NAME 1001 /* "[E]No catalog name given; cannot look for its .%s file." */
/* catalog name, extension */
#define ZNMSG_BAD_FILENAME 1002 /* "[E]Cannot make a file name of catalog `%s' and extension `%s'." */
/* composed file name */
#define ZNMSG_NOT_FOUND 1003 /* "[E]Message catalog `%s' was not found along QDIR." */
/* path */
#define ZNMSG_OPEN_FAILED 1004 /* "[E]Cannot open message catalog `%s'." */
/* path */
#define ZNMSG_BAD_HEADER 1005 /* "[E]Message catalog `%s' has a damaged header or index count." */
/* path */
#define ZNMSG_BAD_INDEX 1006 /* "[E]Message catalog `%s' has a short or unreadable index." */
/* path */
#define ZNMSG_BAD_VERSION 1007 /* "[E]Message catalog `%s' is not the expected catalog, release or version." */
/* no arguments */
#define ZNMSG_NOT_OPEN 1020 /* "[E]The message catalog handle is not open." */
/* message number, path */
#define ZNMSG_NO_MESSAGE 1021 /* "[E]Message #%d is not in message catalog `%s'." */
/* message number, path */
#define ZNMSG_SEEK_FAILED 1022 /* "[E]Cannot seek to message #%d in message catalog `%s'." */
/* message number, path */
#define ZNMSG_READ_FAILED 1023 /* "[E]Cannot read the text of message #%d from message catalog `%s'." */

/* Building errors from catalog texts (chained ahead of the built error; no
 * arguments). */
#define ZNERR_NO_OPEN_BRACKET 1101 /* "[E]Message text does not begin with its severity in `[...]'." */
#define ZNERR_NO_CLOSE_BRACKET 1104 /* "[E]Message text has no `]' after its severity." */
#define ZNERR_EMPTY_SEVERITY 1106 /* "[E]Message text has an empty severity between its brackets." */
#define ZNERR_NO_TEXT 1107 /* "[E]Message text has nothing after its severity bracket." */

/* Binary data files. */
/* version byte, path */
#define ZNDUFSB_BAD_VERSION 1300 /* "[E]Binary file format version %d is not supported (file `%s')." */
/* no arguments */
#define ZNDUFSB_BAD_FLAGS 1301 /* "[E]Binary file prefix lacks its marker bit; not a binary data file." */
/* path */
#define ZNDUFSB_BAD_FLOAT 1302 /* "[E]Binary file `%s' declares a float size other than 4 or a double size other than 8." */
/* path, largest size */
#define ZNDUFSB_TOO_WIDE 1303 /* "[E]Binary file `%s' declares a type size above %d bytes." */
/* path, mode */
#define ZNDUFSB_BAD_MODE 1306 /* "[E]Binary file `%s': open mode `%s' is not r, w or w+." */
/* no arguments */
#define ZNDUFSB_BAD_HANDLE 1310 /* "[E]The binary file handle is not valid." */
/* no arguments */
#define ZNDUFSB_NO_PATH 1311 /* "[E]A binary file open needs both a path and a mode." */
/* path, stored size, size in memory */
#define ZNDUFSB_NO_FIT 1320 /* "[E]Binary file `%s': a stored value of %d bytes does not fit in %d bytes." */

/* Formatting. */
/* the whole format */
#define ZNFMT_MALFORMED 1600 /* "[E]Malformed format directive in `%s'." */

#endif
