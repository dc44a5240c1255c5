/* SPDX-License-Identifier: MIT */
/* Preloaded into the bridge by a test: a lookup of any name ending in
 * ".hang.invalid" hangs as one to an unreachable name server does, for ten
 * minutes; every other name resolves as usual. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <netdb.h>
#include <string.h>
#include <unistd.h>

int getaddrinfo(const char* node, const char* service, const struct addrinfo* hints, struct addrinfo** result) {
    static const char suffix[] = ".hang.invalid";
    const size_t length = node ? strlen(node) : 0;
    if (length >= sizeof suffix - 1 && strcmp(node + length - (sizeof suffix - 1), suffix) == 0) sleep(600);
    int (*real)(const char*, const char*, const struct addrinfo*, struct addrinfo**) =
        (int (*)(const char*, const char*, const struct addrinfo*, struct addrinfo**))dlsym(RTLD_NEXT, "getaddrinfo");
    return real(node, service, hints, result);
}
