// SPDX-License-Identifier: MIT
// The extension exports: Connect to a named port, and the kit's port
// diagnosis (common/portdiag) for bindings that cannot link it themselves.
#include "krm5830_extensions.h"

#include <cstring>
#include <string>

#include "link.h"
#include "port_diagnosis.h"

namespace {

void copyOut(const std::string& text, char* buffer, int size) {
    if (buffer == nullptr || size <= 0) return;
    const size_t n = std::min(text.size(), static_cast<size_t>(size) - 1);
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
}

}  // namespace

extern "C" KRM5830_API int KRM5830_ConnectPort(const char* port) {
    if (port == nullptr || *port == '\0') return Connect();
    return krm5830::link().connect({port});
}

extern "C" KRM5830_API int KRM5830_ExplainPortFailure(const char* port, char* message, int messageSize, char* path,
                                                      int pathSize) {
    const portdiag::PortDiagnosis found = port == nullptr || *port == '\0'
                                              ? portdiag::diagnoseConnectFailure()
                                              : portdiag::diagnosePortFailure({port});
    copyOut(found.message, message, messageSize);
    copyOut(found.path, path, pathSize);
    return found.error;
}
