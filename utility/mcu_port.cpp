// SPDX-License-Identifier: MIT
#include "mcu_port.h"

#include "port_candidates.h"
#include "port_diagnosis.h"

#include <krm5830_extensions.h>

#include <mutex>

namespace utility {
namespace {

// Keeps the named port path behind a mutex, for threads that name it and threads that connect.
std::mutex portMutex;
std::string port;

}  // namespace

void usePort(const std::string& path)
{
    const std::lock_guard lock(portMutex);
    port = path;
}

std::string namedPort()
{
    const std::lock_guard lock(portMutex);
    return port;
}

int connectToMcu()
{
    // Works on a copy, so the mutex is already released when the library call starts and the
    // pointer stays valid throughout it.
    const std::string path = namedPort();
    return KRM5830_ConnectPort(path.empty() ? nullptr : path.c_str());
}

std::string explainConnectFailure()
{
    const std::string path = namedPort();
    return path.empty() ? portdiag::explainConnectFailure() : portdiag::explainPortFailure({path});
}

}  // namespace utility
