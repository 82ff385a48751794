#pragma once

#include <string>

#include <curl/curl.h>
#include <tl/expected.hpp>

namespace quenda::dxtrade {

/// The libcurl functions the HTTP agent calls. libcurl is loaded on first use: Debian's build
/// brings about thirty libraries with it, which a session that never speaks HTTP (Interactive
/// Brokers) would load, relocate and initialise for nothing.
struct CurlLibrary {
    decltype(&curl_global_init) global_init = nullptr;
    decltype(&curl_easy_init) easy_init = nullptr;
    decltype(&curl_easy_setopt) easy_setopt = nullptr;
    decltype(&curl_easy_perform) easy_perform = nullptr;
    decltype(&curl_easy_getinfo) easy_getinfo = nullptr;
    decltype(&curl_easy_reset) easy_reset = nullptr;
    decltype(&curl_easy_cleanup) easy_cleanup = nullptr;
    decltype(&curl_easy_strerror) easy_strerror = nullptr;
    decltype(&curl_slist_append) slist_append = nullptr;
    decltype(&curl_slist_free_all) slist_free_all = nullptr;
    decltype(&curl_share_init) share_init = nullptr;
    decltype(&curl_share_setopt) share_setopt = nullptr;
    decltype(&curl_share_cleanup) share_cleanup = nullptr;
};

/// Loads libcurl and runs its global initialisation once per process; every call returns that
/// one outcome, the error saying why libcurl cannot be used.
const tl::expected<CurlLibrary, std::string>& curl_library();

}  // namespace quenda::dxtrade
