/* The two-message demo catalog, compiled with the release text 1.0. */
#ifndef DEMO_H
#define DEMO_H
#define DEMO_IDENTITY -1 /* "demo" */
#define DEMO_VERSION -2 /* "1.2.3" */
#define DEMO_NO_FILE 1001 /* "[E]No file %s" */
#define DEMO_LOW 1002 /* "[W]Low: %d" */
#endif
