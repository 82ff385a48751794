#pragma once

#include <string>
#include <utility>

#include <tl/expected.hpp>

namespace quenda {

/// A shared library opened at run time, for the dependencies that only some sessions need, so
/// that the others do not pay for loading them and everything they depend on. It stays loaded
/// until the process ends.
class SharedLibrary {
  public:
    /// Opens the library named `soname` (e.g. "libcurl.so.4"), binding all its symbols now; the
    /// error says why it cannot be loaded.
    static tl::expected<SharedLibrary, std::string> open(const char* soname);

    /// Points `function` at the library's (or its dependencies') symbol `name`, whose type must be
    /// `F`; the error names the symbol.
    template <typename F>
    tl::expected<void, std::string> bind(F*& function, const char* name) const {
        auto address = find(name);
        if (!address) {
            return tl::unexpected(std::move(address).error());
        }
        function = reinterpret_cast<F*>(*address);
        return {};
    }

  private:
    SharedLibrary(void* handle, std::string soname) : handle_(handle), soname_(std::move(soname)) {}
    tl::expected<void*, std::string> find(const char* name) const;

    void* handle_;
    std::string soname_;
};

}  // namespace quenda
