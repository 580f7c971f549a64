/* zipc.h: the texts of the IPC layer's numbered errors, compiled by zmbc into
 * zipc.zmb. Every text begins with its severity letter in square brackets;
 * none of them takes an argument. */
#ifndef ZIPC_MESSAGES_H
#define ZIPC_MESSAGES_H

#define ZIPC_CATALOG_IDENTITY -1 /* "zipc" */
#define ZIPC_CATALOG_VERSION -2 /* "1.0.0" */

#define IPC_DISPATCH_REFUSED 1037 /* "[E]Dispatch id refused: its kind is not above 0, or it has no context." */
#define IPC_DISPATCH_COPY_FAILED 1038 /* "[E]Dispatch id could not be copied." */
#define IPC_CONTEXT_COPY_FAILED 1070 /* "[E]Context id could not be copied." */
#define IPC_HANDLER_REFUSED 1073 /* "[E]Handler refused: its routine is 0." */

#endif
