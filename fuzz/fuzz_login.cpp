// What a DXtrade server feeds the login on arbitrary bytes: the CSRF token scraped from the page,
// Set-Cookie values taken into the jar (one per input line), and the login answer read as JSON,
// checked, and its failure text. Besides crashes it checks that a token ends before its closing
// quote, that the jar's header stays one well-formed Cookie line, and that no failure text is
// longer than a line may be.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "dxtrade/auth.hpp"
#include "dxtrade/http.hpp"
#include "quenda/limits.hpp"
#include "utf8.hpp"

namespace {

void check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

std::size_t characters(std::string_view text) {
    std::size_t count = 0;
    for (std::size_t at = 0; at < text.size(); ++count) {
        const std::size_t length = quenda::decode_utf8(text, at).length;
        at += length == 0 ? 1 : length;
    }
    return count;
}

// The prefix, the cut peer text and "…".
void check_one_line(std::string_view text, std::string_view prefix) {
    check(text.substr(0, prefix.size()) == prefix);
    check(characters(text.substr(prefix.size())) <= quenda::limits::kPeerTextChars + 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quenda::dxtrade;
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    const std::string token = extract_csrf_token(text);
    check(token.find('"') == std::string::npos && text.find(token) != std::string_view::npos);

    HttpResponse response;
    response.status = 200;
    response.final_url = "https://dx.test/api/auth/login";
    for (std::size_t start = 0; start <= text.size();) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        response.set_cookies.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    CookieJar jar;
    jar.merge_from_response(response);
    for (const auto& [name, value] : jar.cookies()) {
        check(name.find_first_of(";\n") == std::string::npos);
        check(value.find_first_of(";\n") == std::string::npos);
    }
    (void)jar.to_header_string();

    response.set_cookies.clear();
    response.body = std::string(text);
    if (const auto answer = read_json(response)) {
        if (const auto accepted = check_login_answer(*answer); !accepted) {
            check_one_line(accepted.error().message(), "Login failed: ");
        }
    }
    response.status = 401;
    check_one_line(status_error(response).message(),
                   "HTTP 401 from https://dx.test/api/auth/login: ");
    return 0;
}
