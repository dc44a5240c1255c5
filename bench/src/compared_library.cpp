// SPDX-License-Identifier: MIT
#include "compared_library.h"

#include <dlfcn.h>

#include <cstdlib>
#include <stdexcept>

#include "krm5830.h"

namespace bench {

namespace {

template <class Fn>
Fn symbol(void* handle, const char* name) {
    void* address = dlsym(handle, name);
    if (address == nullptr) throw std::runtime_error(std::string("compared library has no ") + name);
    return reinterpret_cast<Fn>(address);
}

}  // namespace

ComparedLibrary::ComparedLibrary(const std::string& path, const std::string& port) {
    // RTLD_DEEPBIND: its own exports bind to itself, not to the linked library's.
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_DEEPBIND);
    if (handle_ == nullptr) throw std::runtime_error("cannot load " + path + ": " + dlerror());
    const auto connect = symbol<int (*)()>(handle_, "Connect");
    if (connect == &::Connect) throw std::runtime_error(path + " is the linked library itself");
    getVersion_ = symbol<int (*)(int*)>(handle_, "GetMCUVersion");
    disconnect_ = symbol<void (*)()>(handle_, "Disconnect");
    // Connect reads the port from the environment; the linked library has
    // already connected, and every later connect of it names its port anew.
    setenv("KRM5830_PORT", port.c_str(), 1);
    if (connect() != KRM5830_OK) throw std::runtime_error("compared library: Connect failed on " + port);
}

// The library stays loaded: its alarm threads may still be on their way out.
ComparedLibrary::~ComparedLibrary() {
    if (disconnect_ != nullptr) disconnect_();
}

bool ComparedLibrary::exchangeVersion() {
    int version = 0;
    return getVersion_(&version) == KRM5830_OK;
}

}  // namespace bench
