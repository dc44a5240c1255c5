// SPDX-License-Identifier: MIT
#include "device.h"

#include <krm5830.h>

#include "exit_status.h"
#include "port_diagnosis.h"

namespace krm5830ctl {

// Connects on construction and disconnects on destruction. A failed connect becomes a CtlError,
// and because the constructor then throws, the destructor does not run.
Session::Session() {
    const int result = Connect();
    if (result == KRM5830_OK) return;
    if (result == KRM5830_E_THREAD)
        throw CtlError(ExitStatus::Internal, "cannot start the library's receiver thread");
    throw CtlError(ExitStatus::Port, portdiag::explainConnectFailure());
}

Session::~Session() { Disconnect(); }

}  // namespace krm5830ctl
