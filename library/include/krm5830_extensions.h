/* SPDX-License-Identifier: MIT */
/*
 * Extensions of the KRM5830 library beyond the 52 functions of krm5830.h,
 * for bindings that must not go through the process environment.
 */
#ifndef KRM5830_EXTENSIONS_H
#define KRM5830_EXTENSIONS_H

#include "krm5830.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Connect, opening only `port` (a serial device or krm5830d's socket)
 * instead of $KRM5830_PORT or the default ports; a null or empty `port`
 * is plain Connect. Results as Connect's. */
KRM5830_API int KRM5830_ConnectPort(const char* port);

/* Why `port` (null: the ports Connect tries) cannot be opened, as krm5830ctl
 * tells it: writes the sentence into `message` and the path it is about into
 * `path` (each cut to fit its size and NUL-terminated; either may be null
 * with size 0) and returns the errno value naming the cause (ENOENT, EACCES,
 * EBUSY, ENOTTY, ECONNREFUSED when krm5830d is not running, ETIMEDOUT when it
 * does not answer (stopped or hung), ENOLINK when it has no line, ...). */
KRM5830_API int KRM5830_ExplainPortFailure(const char* port, char* message, int messageSize, char* path,
                                           int pathSize);

#ifdef __cplusplus
}
#endif

#endif
