/*
 * Binds the libcurl functions by name at run time and starts the library, so callers go through a
 * table of function pointers. The outcome, table or error text, is computed once and shared by all
 * callers.
 */
#include "dxtrade/curl_library.hpp"

#include <fmt/format.h>

#include "shared_library.hpp"

namespace quenda::dxtrade {

namespace {

tl::expected<CurlLibrary, std::string> load() {
    auto library = SharedLibrary::open("libcurl.so.4");
    if (!library) {
        return tl::unexpected(std::move(library).error());
    }
    CurlLibrary curl;
    // The list is built in full before the loop starts, so all lookups run first and the error
    // returned is that of the first failed one in list order.
    for (auto bound : {
             library->bind(curl.global_init, "curl_global_init"),
             library->bind(curl.easy_init, "curl_easy_init"),
             library->bind(curl.easy_setopt, "curl_easy_setopt"),
             library->bind(curl.easy_perform, "curl_easy_perform"),
             library->bind(curl.easy_getinfo, "curl_easy_getinfo"),
             library->bind(curl.easy_reset, "curl_easy_reset"),
             library->bind(curl.easy_cleanup, "curl_easy_cleanup"),
             library->bind(curl.easy_strerror, "curl_easy_strerror"),
             library->bind(curl.slist_append, "curl_slist_append"),
             library->bind(curl.slist_free_all, "curl_slist_free_all"),
             library->bind(curl.share_init, "curl_share_init"),
             library->bind(curl.share_setopt, "curl_share_setopt"),
             library->bind(curl.share_cleanup, "curl_share_cleanup"),
         }) {
        if (!bound) {
            return tl::unexpected(bound.error());
        }
    }
    if (const CURLcode code = curl.global_init(CURL_GLOBAL_DEFAULT); code != CURLE_OK) {
        return tl::unexpected(
            fmt::format("libcurl failed to initialise: {}", curl.easy_strerror(code)));
    }
    return curl;
}

}  // namespace

const tl::expected<CurlLibrary, std::string>& curl_library() {
    // The language runs this initialiser once even when threads race for it. A failure is kept
    // too, so later calls do not retry.
    static const tl::expected<CurlLibrary, std::string> loaded = load();
    return loaded;
}

}  // namespace quenda::dxtrade
