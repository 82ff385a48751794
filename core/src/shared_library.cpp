/*
 * Wraps dlopen and dlsym so that a failure comes back as text naming the library or symbol.
 */
#include "shared_library.hpp"

#include <dlfcn.h>

#include <fmt/format.h>

namespace quenda {

namespace {

// dlerror also clears the message it returns, so call this once per failure.
std::string last_error() {
    const char* text = dlerror();
    return text != nullptr ? text : "unknown error";
}

}  // namespace

tl::expected<SharedLibrary, std::string> SharedLibrary::open(const char* soname) {
    void* handle = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        return tl::unexpected(fmt::format("cannot load {}: {}", soname, last_error()));
    }
    return SharedLibrary(handle, soname);
}

tl::expected<void*, std::string> SharedLibrary::find(const char* name) const {
    // Discards any older message, so that `last_error` below reports on this dlsym call.
    dlerror();
    void* address = dlsym(handle_, name);
    if (address == nullptr) {
        return tl::unexpected(fmt::format("{} has no {}: {}", soname_, name, last_error()));
    }
    return address;
}

}  // namespace quenda
