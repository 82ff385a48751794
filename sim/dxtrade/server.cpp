// Asio's scheduler trips GCC's flow-based null-dereference check once inlined here.
#pragma GCC diagnostic ignored "-Wnull-dereference"

#include <utility>  // before Asio: its awaitable.hpp uses std::exchange

#include "server.hpp"

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include <openssl/rand.h>
#include <zlib.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/beast/zlib/deflate_stream.hpp>
#include <boost/crc.hpp>

#include "book.hpp"
#include "certificate.hpp"
#include "trading.hpp"

namespace dxtrade_sim {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using asio::awaitable;
using asio::use_awaitable;

using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

// Converts between two view types without copying, so the result lives only as long as the request
// it points into.
std::string_view sv(beast::string_view text) {
    return {text.data(), text.size()};
}

// Two digits are written per byte, so 16 bytes give 32 characters.
std::string random_hex(std::size_t bytes, bool upper) {
    std::string raw(bytes, '\0');
    RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), static_cast<int>(raw.size()));
    const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    std::string out;
    for (const char c : raw) {
        const auto byte = static_cast<unsigned char>(c);
        out += digits[byte >> 4];
        out += digits[byte & 0x0F];
    }
    return out;
}

// Digit 12 holds the UUID version, 4, and digit 16 the variant, which must be one of 8, 9, a or b.
// The modulus works on the character code: 'a' is 97, 97 % 4 is 1, and the digit becomes '9'.
std::string random_uuid() {
    std::string hex = random_hex(16, false);
    hex[12] = '4';
    hex[16] = "89ab"[hex[16] % 4];
    return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" +
           hex.substr(16, 4) + "-" + hex.substr(20);
}

// Beast's deflater emits a bare deflate stream, so the gzip header and trailer are put around it
// by hand. The output buffer is sized from upper_bound, which lets one call with the finish flush
// take the whole input; total_out then trims it.
std::string gzip(std::string_view data) {
    beast::zlib::deflate_stream deflater;
    deflater.reset(6, 15, 8, beast::zlib::Strategy::normal);
    std::string deflated(deflater.upper_bound(data.size()) + 64, '\0');
    beast::zlib::z_params params;
    params.next_in = data.data();
    params.avail_in = data.size();
    params.next_out = deflated.data();
    params.avail_out = deflated.size();
    beast::error_code ec;
    deflater.write(params, beast::zlib::Flush::finish, ec);
    deflated.resize(params.total_out);
    boost::crc_32_type crc;
    crc.process_bytes(data.data(), data.size());
    // The explicit length of 10 is needed because the header contains zero bytes, at which a C
    // string would end.
    std::string out("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10);
    out += deflated;
    const auto put32 = [&out](std::uint32_t v) {
        for (int i = 0; i < 4; ++i) {
            out += static_cast<char>((v >> (8 * i)) & 0xFF);
        }
    };
    // The trailer describes the uncompressed data: its CRC-32, then its size, both with the lowest
    // byte first. A size of 300 is written as 2C 01 00 00.
    put32(crc.checksum());
    put32(static_cast<std::uint32_t>(data.size()));
    return out;
}

/// A gzip member inflating to `blocks` MiB of zeros, in three parts: the header with the first
/// block, one more block (sent `blocks - 1` times) and the trailer. Each block is a deflate block
/// of 1 MiB of zeros ended by a sync flush; it only refers back to zeros, so it may repeat.
struct GzipBomb {
    std::string head;
    std::string block;
    std::string tail;
    std::size_t blocks = 1024;
};

const GzipBomb& gzip_bomb() {
    // Built on the first request that needs it and kept for the life of the process, so senders
    // may hold references into it across suspensions.
    static const GzipBomb bomb = [] {
        GzipBomb made;
        const std::string zeros(std::size_t{1} << 20, '\0');
        z_stream z{};
        // Raw deflate (negative window bits): the gzip header and trailer are written here.
        deflateInit2_(&z, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY, ZLIB_VERSION,
                      static_cast<int>(sizeof(z_stream)));
        std::string out(zeros.size(), '\0');
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
        z.avail_in = static_cast<uInt>(zeros.size());
        z.next_out = reinterpret_cast<Bytef*>(out.data());
        z.avail_out = static_cast<uInt>(out.size());
        // A sync flush ends the output on a byte boundary without marking the last block, which is
        // what allows copies of it to be joined end to end.
        deflate(&z, Z_SYNC_FLUSH);
        made.block.assign(out.data(), out.size() - z.avail_out);
        deflateEnd(&z);
        made.head = std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10) + made.block;
        const uLong block_crc =
            crc32(crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(zeros.data()),
                  static_cast<uInt>(zeros.size()));
        uLong crc = block_crc;
        // Extends the checksum block by block from the checksum of a single block, so the full run
        // of zeros is neither built nor read. The loop starts at 1 because `crc` already covers
        // the first block.
        for (std::size_t i = 1; i < made.blocks; ++i) {
            crc = crc32_combine(crc, block_crc, static_cast<z_off_t>(zeros.size()));
        }
        // A final fixed-Huffman block holding only its end code, then CRC-32 and size mod 2^32.
        made.tail = std::string("\x03\x00", 2);
        // 1024 blocks of 1,048,576 bytes make 1,073,741,824, computed in 64 bits before it is cut
        // to the 32 the trailer has.
        const std::uint64_t size = std::uint64_t{made.blocks} * zeros.size();
        for (const std::uint32_t value :
             {static_cast<std::uint32_t>(crc), static_cast<std::uint32_t>(size & 0xFFFFFFFFu)}) {
            for (int i = 0; i < 4; ++i) {
                made.tail += static_cast<char>((value >> (8 * i)) & 0xFF);
            }
        }
        return made;
    }();
    return bomb;
}

// Wraps data as one HTTP chunk with its size in hexadecimal: 65,536 bytes start with "10000".
// Empty data would produce the zero chunk that ends a body, so callers pass at least one byte.
std::string chunk(std::string_view data) {
    std::ostringstream framed;
    framed << std::hex << data.size() << "\r\n" << data << "\r\n";
    return framed.str();
}

// Turns "a=1; b=2" into two entries. Pairs without an equals sign are skipped, the first of two
// equal names wins, and quotes stay part of the value, which logged_in() relies on.
std::map<std::string, std::string> parse_cookies(std::string_view header) {
    std::map<std::string, std::string> out;
    while (!header.empty()) {
        const std::size_t end = header.find(';');
        std::string_view pair = header.substr(0, end);
        header = end == std::string_view::npos ? std::string_view() : header.substr(end + 1);
        while (!pair.empty() && pair.front() == ' ') {
            pair.remove_prefix(1);
        }
        const std::size_t equals = pair.find('=');
        if (equals != std::string_view::npos) {
            out.emplace(pair.substr(0, equals), pair.substr(equals + 1));
        }
    }
    return out;
}

// An escape needs two characters after the percent sign; a percent sign nearer the end is copied
// as it stands. stoi throws when no hexadecimal digit follows, and parse_query() catches that.
std::string percent_decode(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
            i += 2;
        } else if (text[i] == '+') {
            out += ' ';
        } else {
            out += text[i];
        }
    }
    return out;
}

// For "/x?accountId=a%20b&y" the result maps accountId to "a b" and y to an empty string. A
// repeated name keeps its first value, because emplace does not overwrite.
std::map<std::string, std::string> parse_query(std::string_view target) {
    std::map<std::string, std::string> out;
    const std::size_t question = target.find('?');
    if (question == std::string_view::npos) {
        return out;
    }
    std::string_view query = target.substr(question + 1);
    while (!query.empty()) {
        const std::size_t end = query.find('&');
        const std::string_view pair = query.substr(0, end);
        query = end == std::string_view::npos ? std::string_view() : query.substr(end + 1);
        const std::size_t equals = pair.find('=');
        try {
            out.emplace(
                percent_decode(pair.substr(0, equals)),
                equals == std::string_view::npos ? "" : percent_decode(pair.substr(equals + 1)));
        } catch (const std::exception&) {
            // A malformed escape leaves the parameter out.
        }
    }
    return out;
}

std::string_view path_of(std::string_view target) {
    // Without a question mark find returns npos, and substr then yields the whole target.
    return target.substr(0, target.find('?'));
}

/// Sends one framed message on a push channel; false once the channel is gone.
using Outlet = std::function<bool(std::string)>;

// State behind one JSESSIONID cookie. The CSRF token exists from the session's creation, before
// any login; `dxtfid` and the account are filled in by a successful login.
struct Session {
    std::string csrf;
    std::string dxtfid;
    bool logged_in = false;
    std::string current_account;
};

}  // namespace

// All state of a running server. One thread runs `io`, and every handler and coroutine runs on it,
// so the book, desk, sessions and outlets need no lock. What other threads read through Server
// while it runs is the request log, behind its mutex, the atomic counters, and values fixed before
// the thread starts. Code that touches the rest from another thread has to post to `io`, as the
// destructor does.
struct Server::Impl {
    asio::io_context io{1};
    tcp::acceptor acceptor{io};
    std::optional<asio::ssl::context> tls;
    std::string certificate_pem;
    Options options;
    Book book;
    // Optional because it is built only after the book and the options have been stored in this
    // object.
    std::optional<Desk> desk;
    std::map<std::string, Session> sessions;             // by JSESSIONID
    std::map<std::string, std::vector<Outlet>> outlets;  // by JSESSIONID
    std::thread thread;
    unsigned short port = 0;

    mutable std::mutex log_mutex;
    std::vector<RecordedRequest> log;
    std::atomic<int> connections{0};
    std::atomic<int> upgrades{0};
    std::atomic<int> switches{0};

    // Runs on the server thread while requests() may be reading from another. The entry is copied
    // out of the request first, so the lock is held just for the append.
    void record(const Request& request) {
        RecordedRequest entry{std::string(sv(request.method_string())),
                              std::string(sv(request.target())),
                              {},
                              request.body()};
        for (const auto& field : request) {
            entry.headers.emplace_back(sv(field.name_string()), sv(field.value()));
        }
        std::lock_guard lock(log_mutex);
        log.push_back(std::move(entry));
    }

    // Returns an empty string when the cookie is missing. The callers use it after logged_in() has
    // succeeded, so for them the id names an existing session.
    static std::string session_id(const Request& request) {
        const auto cookies = parse_cookies(sv(request[http::field::cookie]));
        const auto id = cookies.find("JSESSIONID");
        return id == cookies.end() ? std::string() : id->second;
    }

    // The pointer stays valid while other sessions are added, because a std::map does not move its
    // elements and no code erases sessions. An id the server does not know, for example from an
    // earlier run, gives null.
    Session* session_of(const Request& request) {
        const auto cookies = parse_cookies(sv(request[http::field::cookie]));
        const auto id = cookies.find("JSESSIONID");
        if (id == cookies.end()) {
            return nullptr;
        }
        const auto found = sessions.find(id->second);
        return found == sessions.end() ? nullptr : &found->second;
    }

    // The request's session, or a new one whose id is put into `new_id` for its cookie.
    Session* session_or_new(const Request& request, std::string& new_id) {
        // `new_id` is left untouched for a known session; callers take a non-empty value as the
        // sign that a cookie has to be set.
        if (Session* session = session_of(request)) {
            return session;
        }
        new_id = random_hex(16, true) + ".jvmroute";
        Session* session = &sessions[new_id];
        session->csrf = random_uuid();
        return session;
    }

    // A logged-in session whose DXTFID cookie matches.
    Session* logged_in(const Request& request) {
        Session* session = session_of(request);
        const auto cookies = parse_cookies(sv(request[http::field::cookie]));
        const auto fid = cookies.find("DXTFID");
        // The login cookie is sent with quotes around its value, and parse_cookies() keeps them,
        // so the comparison adds them too. Both cookies must belong together: a valid JSESSIONID
        // with another session's DXTFID is refused.
        if (session == nullptr || !session->logged_in || fid == cookies.end() ||
            fid->second != "\"" + session->dxtfid + "\"") {
            return nullptr;
        }
        return session;
    }

    Response reply(const Request& request, http::status status, std::string body,
                   std::string_view content_type = "application/json") const {
        Response response(status, request.version());
        response.set(http::field::server, "dxtrade-sim");
        response.set(http::field::content_type,
                     beast::string_view(content_type.data(), content_type.size()));
        response.keep_alive(request.keep_alive());
        response.body() = std::move(body);
        // Sets Content-Length from the body, so it has to follow the body's assignment. Code that
        // replaces the body later must call it again.
        response.prepare_payload();
        return response;
    }

    std::string cookie_attributes() const {
        // Clients do not send Secure cookies back over plain HTTP, so the attribute is added only
        // when TLS is on.
        return options.tls ? "; Path=/; Secure; HttpOnly" : "; Path=/; HttpOnly";
    }

    // Hands out the session before anyone has logged in. The page carries the CSRF token in a meta
    // tag, and a client has to read it there to send it back in the header that switch_account()
    // and trade() check.
    Response login_page(const Request& request) {
        std::string new_id;
        Session* session = session_or_new(request, new_id);
        std::string page =
            "<!DOCTYPE html><html><head>\n<meta charset=\"utf-8\">\n"
            "<meta id=\"csrf-token\" name=\"csrf\" content=\"" +
            session->csrf +
            "\">\n<title>Trading Platform</title>\n</head><body><div id=\"root\"></div></body>"
            "</html>\n";
        const bool gzip_ok =
            sv(request[http::field::accept_encoding]).find("gzip") != std::string_view::npos;
        // The body is compressed only for a client that lists gzip as accepted, and the header
        // below must be set under the same condition or the client would misread the body.
        Response response = reply(request, http::status::ok, gzip_ok ? gzip(page) : page,
                                  "text/html;charset=UTF-8");
        if (gzip_ok) {
            response.set(http::field::content_encoding, "gzip");
        }
        if (!new_id.empty()) {
            response.insert(http::field::set_cookie, "JSESSIONID=" + new_id + cookie_attributes());
        }
        response.prepare_payload();
        return response;
    }

    // Separates two kinds of failure: a body that is not an object with two string members gets
    // status 400, while wrong credentials get status 200 with "successful" set to false. A client
    // therefore has to read the body to learn whether it is logged in.
    Response login(const Request& request) {
        std::string new_id;
        Session* session = session_or_new(request, new_id);
        // With exceptions off, bad JSON gives a discarded value, which the is_object() test then
        // rejects.
        const Json body = Json::parse(request.body(), nullptr, false);
        if (!body.is_object() || !body.contains("username") || !body.contains("password") ||
            !body["username"].is_string() || !body["password"].is_string()) {
            return reply(request, http::status::bad_request,
                         R"({"errorCode":"BAD_REQUEST","description":"Malformed login request"})");
        }
        const bool accepted = !options.faults.reject_login &&
                              body["username"].get<std::string>() == options.username &&
                              body["password"].get<std::string>() == options.password;
        if (!accepted) {
            return reply(
                request, http::status::ok,
                R"({"loginInfoTO":{"successful":false,"failureReason":"INVALID_CREDENTIALS","passwordExpired":false}})");
        }
        session->logged_in = true;
        // Each login draws a new value, so a DXTFID cookie from an earlier login to the same
        // session stops working.
        session->dxtfid = random_hex(8, false);
        // With the live-current fault the session starts on the first live account. If the seed
        // has none the id is empty, and the accounts envelope then reports null as the current
        // account.
        session->current_account =
            options.faults.live_current ? book.first_live_account() : book.current_account;
        Response response = reply(
            request, http::status::ok,
            R"({"loginInfoTO":{"successful":true,"failureReason":null,"passwordExpired":false,"twoFactorRequired":false}})");
        if (!new_id.empty()) {
            response.insert(http::field::set_cookie, "JSESSIONID=" + new_id + cookie_attributes());
        }
        response.insert(http::field::set_cookie, "DXTFID=\"" + session->dxtfid + "\"; Path=/");
        return response;
    }

    Response switch_account(const Request& request) {
        // Counted before the checks, so refused attempts are included.
        ++switches;
        Session* session = logged_in(request);
        if (session == nullptr) {
            return reply(request, http::status::unauthorized,
                         R"({"errorCode":"UNAUTHORIZED","description":"Not logged in"})");
        }
        // The token proves that the client has read the login page of this very session; the
        // second header marks a script request, as opposed to a plain form post.
        if (sv(request["X-CSRF-Token"]) != session->csrf ||
            sv(request["X-Requested-With"]) != "XMLHttpRequest") {
            return reply(request, http::status::forbidden,
                         R"({"errorCode":"FORBIDDEN","description":"Invalid CSRF token"})");
        }
        // Comes after the login and token checks, so the fault shows itself only to a request that
        // would otherwise have been admitted.
        if (options.faults.switch_forbidden) {
            return reply(
                request, http::status::forbidden,
                R"({"errorCode":"FORBIDDEN","description":"Account switch is not allowed"})");
        }
        const auto query = parse_query(sv(request.target()));
        const auto account = query.find("accountId");
        if (account == query.end() || book.find_account(account->second) == nullptr) {
            return reply(request, http::status::not_found,
                         R"({"errorCode":"NOT_FOUND","description":"Unknown account"})");
        }
        // trade() uses the new account from the next request on. Nothing is pushed to channels
        // already open; a client gets the new account's snapshot when it connects again.
        session->current_account = account->second;
        return reply(request, http::status::ok, "");
    }

    // Sends `envelopes` on every open push channel of the session with id `session`.
    void push(const std::string& session, const std::vector<std::string>& envelopes) {
        auto& open = outlets[session];
        for (const std::string& e : envelopes) {
            // Each outlet gets its own framed copy, and one that reports its channel gone is
            // removed from the list in the same pass. Envelopes keep their order on every channel,
            // because the next one starts after all outlets have taken the current one.
            std::erase_if(open, [&](const Outlet& outlet) { return !outlet(frame(e)); });
        }
    }

    // The trading endpoints, for a logged-in session that shows its CSRF token.
    std::optional<Response> trade(const Request& request, std::string_view path) {
        // Filled in before the session is known, so the account is left empty here and set once
        // the login and token checks have passed.
        ApiRequest api{std::string(sv(request.method_string())),
                       std::string(path),
                       parse_query(sv(request.target())),
                       request.body(),
                       {},
                       now_ms()};
        Session* session = logged_in(request);
        if (session == nullptr) {
            return reply(request, http::status::unauthorized,
                         R"({"errorCode":"UNAUTHORIZED","description":"Not logged in"})");
        }
        if (sv(request["X-CSRF-Token"]) != session->csrf) {
            return reply(request, http::status::forbidden,
                         R"({"errorCode":"FORBIDDEN","description":"Invalid CSRF token"})");
        }
        api.account = session->current_account;
        auto answer = desk->handle(api);
        // The desk does not handle this request; handle() turns the empty result into a 404.
        if (!answer) {
            return std::nullopt;
        }
        // Pushes are queued before the HTTP reply is written, but they travel on other
        // connections, so a client may see either first.
        push(session_id(request), answer->pushes);
        return reply(request, static_cast<http::status>(answer->status), std::move(answer->body));
    }

    static std::int64_t now_ms() {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
            .count();
    }

    // Everything but the push channel.
    Response handle(const Request& request) {
        const std::string_view path = path_of(sv(request.target()));
        // Like the platform's front proxy: no browser, no service.
        if (sv(request[http::field::user_agent]).rfind("Mozilla/5.0", 0) != 0) {
            return reply(request, http::status::forbidden,
                         "<html><body>Attention Required</body></html>", "text/html");
        }
        // Login has to be reachable without a session, so it is routed ahead of the general /api/
        // branch.
        if (request.method() == http::verb::post && path == "/api/auth/login") {
            return login(request);
        }
        if (request.method() == http::verb::post && path == "/api/accounts/switch") {
            return switch_account(request);
        }
        if (request.method() == http::verb::get && path.rfind("/api/", 0) != 0) {
            return login_page(request);
        }
        if (path.rfind("/api/", 0) == 0) {
            if (auto response = trade(request, path)) {
                return std::move(*response);
            }
        }
        return reply(request, http::status::not_found,
                     R"({"errorCode":"NOT_FOUND","description":"No such endpoint"})");
    }

    // Why an upgrade is refused, or nothing when it may go ahead.
    std::optional<Response> refuse_upgrade(const Request& request) {
        const auto query = parse_query(sv(request.target()));
        const auto framework = query.find("X-Atmosphere-Framework");
        // Both Atmosphere parameters must be present, and the framework version is compared as
        // text.
        if (query.count("X-atmo-protocol") == 0 || framework == query.end() ||
            framework->second < "2.2.1") {
            Response response = reply(request, http::status::not_implemented, "");
            response.set("X-Atmosphere-error", "Atmosphere Protocol version not supported.");
            return response;
        }
        // serve_push() dereferences the logged-in session without a test of its own, so this check
        // must stay ahead of it. Browsers send Origin with every WebSocket handshake, which is why
        // its absence is refused.
        if (logged_in(request) == nullptr || request[http::field::origin].empty()) {
            return reply(request, http::status::unauthorized,
                         R"({"errorCode":"UNAUTHORIZED","description":"Not logged in"})");
        }
        return std::nullopt;
    }

    // The WebSocket messages of a fresh push channel, faults applied.
    std::vector<std::string> snapshot(const Session& session, bool send_handshake) const {
        // Builds the messages in a fixed order: accounts, metrics, positions, orders, instruments
        // two per envelope, quotes. With five instruments that makes 4 + 3 + 1 = 8 envelopes.
        const std::string& account = session.current_account;
        std::vector<std::string> envelopes{
            accounts_envelope(book, account), metrics_envelope(book, account),
            positions_envelope(book, account), orders_envelope(book, account)};
        for (std::string& batch : instrument_envelopes(book, 2)) {
            envelopes.push_back(std::move(batch));
        }
        envelopes.push_back(quotes_envelope(book));
        if (options.faults.close_mid_snapshot) {
            // Leaves just the accounts and the metrics. serve_push() sets close_when_sent under
            // the same fault, so the channel closes after these two.
            envelopes.resize(2);
        }
        std::vector<std::string> messages;
        // The handshake goes first and as a message of its own, even when the fault below joins
        // all other frames into one.
        if (send_handshake) {
            messages.push_back(handshake_message(random_uuid()));
        }
        // If both framing faults are set, joining wins and nothing is split.
        if (options.faults.concatenate_frames) {
            std::string joined;
            for (const std::string& e : envelopes) {
                joined += frame(e);
            }
            messages.push_back(joined);
        } else {
            for (const std::string& e : envelopes) {
                const std::string framed = frame(e);
                if (options.faults.split_frames) {
                    // The length prefix counts the whole frame's text, so a client has to hold the
                    // first half until the second arrives. A frame of 101 bytes is cut into 50 and
                    // 51.
                    messages.push_back(framed.substr(0, framed.size() / 2));
                    messages.push_back(framed.substr(framed.size() / 2));
                } else {
                    messages.push_back(framed);
                }
            }
        }
        return messages;
    }

    // One open push channel, shared by its read loop and its write loop. Other code sends by
    // appending to `outbox` and cancelling `wake`; the write loop alone writes to the socket.
    template <typename Stream>
    struct Push {
        Push(Stream stream, std::chrono::milliseconds heartbeat_every)
            : ws(std::move(stream)), wake(ws.get_executor()), heartbeat(heartbeat_every) {}

        websocket::stream<Stream> ws;
        // Serves two purposes: it runs out when a heartbeat is due, and cancelling it wakes the
        // write loop early.
        asio::steady_timer wake;
        std::chrono::milliseconds heartbeat;
        std::deque<std::string> outbox;
        // Buffers of the pending write and read live here, not in coroutine frames (GCC 12
        // mishandles some frame-local objects that live across a suspension).
        std::string sending;
        beast::flat_buffer incoming;
        // Set by whichever loop sees the connection fail; it stops the write loop and makes the
        // outlet report the channel as gone.
        bool closed = false;
        // Asks for a close once the outbox has been emptied, so queued messages still go out.
        bool close_when_sent = false;
    };

    // Both loops take their connection as a parameter: a coroutine copies its parameters into
    // its frame when it is created, so the connection lives as long as either loop.
    template <typename Stream>
    static awaitable<void> write_loop(std::shared_ptr<Push<Stream>> push) {
        // A WebSocket stream allows one pending write at a time, and this loop keeps to that by
        // doing all of them in sequence. It empties the outbox, then sleeps until a message
        // arrives, the channel closes or the heartbeat falls due.
        try {
            for (;;) {
                while (!push->outbox.empty() && !push->closed) {
                    // The text moves to `sending` because the buffer must stay in place until the
                    // write completes, while other handlers may append to the outbox meanwhile.
                    push->sending = std::move(push->outbox.front());
                    push->outbox.pop_front();
                    co_await push->ws.async_write(asio::buffer(push->sending), use_awaitable);
                }
                if (push->closed) {
                    co_return;
                }
                if (push->close_when_sent) {
                    const websocket::close_reason reason(websocket::close_code::going_away);
                    co_await push->ws.async_close(reason, use_awaitable);
                    co_return;
                }
                // No suspension lies between the last look at the outbox and this wait, and all
                // handlers share one thread, so a message cannot slip in unnoticed. One queued
                // during a write is found by the inner loop.
                push->wake.expires_after(push->heartbeat);
                beast::error_code ec;
                co_await push->wake.async_wait(asio::redirect_error(use_awaitable, ec));
                // A cancelled wait sets `ec` and means that there is something to send or that the
                // channel has closed. No error means the full interval passed in silence, and then
                // the heartbeat is queued.
                if (!ec) {
                    push->outbox.push_back("1|X");  // Atmosphere's idle heartbeat
                }
            }
        } catch (const std::exception&) {
            push->closed = true;
        }
    }

    // What the client sends is thrown away, but the read must stay pending: Beast answers pings
    // and close frames, and notices a lost connection, while a read is running.
    template <typename Stream>
    static awaitable<void> read_loop(std::shared_ptr<Push<Stream>> push) {
        try {
            for (;;) {
                co_await push->ws.async_read(push->incoming, use_awaitable);
                push->incoming.clear();
            }
        } catch (const std::exception&) {
        }
        // The flag is set before the cancel, so the write loop finds it as soon as it wakes and
        // ends without waiting for the heartbeat to fall due.
        push->closed = true;
        push->wake.cancel();
    }

    template <typename Stream>
    awaitable<void> serve_push(Stream stream, Request request) {
        // Relies on refuse_upgrade() having accepted this same request just before; without a
        // valid login this would dereference null. The reference survives the suspension below
        // because sessions are not erased.
        Session& session = *logged_in(request);
        ++upgrades;
        auto push = std::make_shared<Push<Stream>>(std::move(stream), options.heartbeat);
        push->ws.text(true);
        // Set before async_accept, since the decorator alters the response which that call sends.
        push->ws.set_option(
            websocket::stream_base::decorator([](websocket::response_type& response) {
                response.set(http::field::server, "dxtrade-sim");
            }));
        co_await push->ws.async_accept(request, use_awaitable);
        const auto query = parse_query(sv(request.target()));
        const auto tracking = query.find("X-Atmosphere-tracking-id");
        // A tracking id of "0" marks a client that has no id yet, so it gets the handshake with a
        // fresh one. A client that sends another id, or none, starts directly with the snapshot.
        for (std::string& message :
             snapshot(session, tracking != query.end() && tracking->second == "0")) {
            push->outbox.push_back(std::move(message));
        }
        push->close_when_sent = options.faults.close_mid_snapshot;
        // The weak pointer keeps the list of outlets from holding a dead connection open. Once
        // both loops have ended the lock fails, the outlet returns false, and push() drops it. The
        // outlet only queues the message and wakes the writer, so it does not block its caller.
        outlets[session_id(request)].push_back([weak = std::weak_ptr(push)](std::string message) {
            const auto open = weak.lock();
            if (!open || open->closed) {
                return false;
            }
            open->outbox.push_back(std::move(message));
            open->wake.cancel();
            return true;
        });
        auto executor = co_await asio::this_coro::executor;
        // From here the loops own the connection through their shared pointers. This coroutine
        // returns at once, and the outbox already holds the snapshot when the write loop starts.
        asio::co_spawn(executor, read_loop(push), asio::detached);
        asio::co_spawn(executor, write_loop(push), asio::detached);
    }

    // Only a view is passed on, so the text must outlive the write. A temporary in the caller's
    // co_await expression does, because it is destroyed after the expression completes.
    template <typename Stream>
    awaitable<void> write_raw(Stream& stream, std::string_view data) {
        co_await asio::async_write(stream, asio::buffer(data.data(), data.size()), use_awaitable);
    }

    /// Answers `request` as `answer` says; ends (by an exception) when the client goes away.
    template <typename Stream>
    awaitable<void> misbehave(Stream& stream, beast::flat_buffer& buffer, const Request& request,
                              Answer answer) {
        // Ends after a complete header line but without the blank line, so each case can add
        // headers of its own before closing the block.
        constexpr std::string_view kChunked =
            "HTTP/1.1 200 OK\r\nContent-Type: application/json;charset=UTF-8\r\n"
            "Transfer-Encoding: chunked\r\n";
        switch (answer) {
            case Answer::Silent: {
                Request next;  // returns only when the client closes the connection
                co_await http::async_read(stream, buffer, next, use_awaitable);
                break;
            }
            case Answer::Trickle: {
                co_await write_raw(stream, "HTTP/1.1 200 OK\r\nX-Trickle: ");
                asio::steady_timer timer(co_await asio::this_coro::executor);
                // The header block is left unfinished and grows by one byte a second. A timeout
                // that restarts with each byte would not fire, while a limit on the whole response
                // would. The loop ends through the exception of a failed write.
                for (;;) {
                    timer.expires_after(std::chrono::seconds(1));
                    co_await timer.async_wait(use_awaitable);
                    co_await write_raw(stream, "a");
                }
            }
            case Answer::EndlessBody: {
                co_await write_raw(stream, std::string(kChunked) + "\r\n");
                // 65,536 spaces in one chunk, sent without end. Leading blanks are legal before a
                // JSON value, so a parser fed piece by piece finds no error to stop at.
                const std::string piece = chunk(std::string(std::size_t{1} << 16, ' '));
                for (;;) {
                    co_await write_raw(stream, piece);
                }
            }
            case Answer::GzipBomb: {
                const GzipBomb& bomb = gzip_bomb();
                co_await write_raw(stream,
                                   std::string(kChunked) + "Content-Encoding: gzip\r\n\r\n");
                co_await write_raw(stream, chunk(bomb.head));
                const std::string block = chunk(bomb.block);
                // Starts at 1 because the head already contains the first block: 1 + 1023 sends
                // make the 1024 that the trailer's checksum and size describe.
                for (std::size_t i = 1; i < bomb.blocks; ++i) {
                    co_await write_raw(stream, block);
                }
                // The zero-length chunk completes the body, so the response is well formed as HTTP
                // and as gzip; its trouble lies in the inflated size alone.
                co_await write_raw(stream, chunk(bomb.tail) + "0\r\n\r\n");
                break;
            }
            case Answer::HugeHeaders:
                // A single header value of 1 MiB in an otherwise complete response with an empty
                // body.
                co_await write_raw(
                    stream, "HTTP/1.1 200 OK\r\nX-Pad: " + std::string(std::size_t{1} << 20, 'a') +
                                "\r\nContent-Length: 0\r\n\r\n");
                break;
            case Answer::DeepJson: {
                // Valid JSON of 200,000 bytes, nested 100,000 levels deep; a parser that recurses
                // per level may run out of stack on it.
                constexpr std::size_t kDepth = 100'000;
                Response response = reply(request, http::status::ok,
                                          std::string(kDepth, '[') + std::string(kDepth, ']'));
                co_await http::async_write(stream, response, use_awaitable);
                break;
            }
        }
    }

    template <typename Stream>
    awaitable<void> serve_http(Stream stream) {
        // Lives across requests because a read may take in bytes of the following request, which
        // the next pass then needs.
        beast::flat_buffer buffer;
        try {
            for (;;) {
                Request request;
                co_await http::async_read(stream, buffer, request, use_awaitable);
                // Recorded before any fault or routing, so requests() also shows those that get no
                // proper answer.
                record(request);
                const auto fault =
                    options.faults.answers.find(std::string(path_of(sv(request.target()))));
                // Looked up by path ahead of everything else, so a rule overrides the login, the
                // trading endpoints and the push channel alike. The connection ends afterwards,
                // whatever the client asked for.
                if (fault != options.faults.answers.end()) {
                    co_await misbehave(stream, buffer, request, fault->second);
                    co_return;
                }
                if (websocket::is_upgrade(request) &&
                    path_of(sv(request.target())) == "/client/connector") {
                    if (auto refusal = refuse_upgrade(request)) {
                        co_await http::async_write(stream, *refusal, use_awaitable);
                        co_return;
                    }
                    // The stream is moved away here, so the loop must not touch it again and the
                    // return is needed.
                    co_await serve_push(std::move(stream), std::move(request));
                    co_return;
                }
                Response response = handle(request);
                co_await http::async_write(stream, response, use_awaitable);
                // prepared by reply() from the client's own wish: a client that asks for the
                // connection to close gets one response and no further read.
                if (!response.keep_alive()) {
                    break;
                }
            }
        } catch (const std::exception&) {
            // The client went away or spoke nonsense: drop the connection.
        }
    }

    awaitable<void> serve_connection(tcp::socket socket) {
        // Turns off Nagle's delay, so small push frames leave at once instead of waiting to be
        // combined.
        socket.set_option(tcp::no_delay(true));
        // No temporaries inside co_await expressions: GCC 12 may destroy them twice.
        if (!tls) {
            beast::tcp_stream stream(std::move(socket));
            co_await serve_http(std::move(stream));
            co_return;
        }
        beast::ssl_stream<beast::tcp_stream> stream(beast::tcp_stream(std::move(socket)), *tls);
        try {
            co_await stream.async_handshake(asio::ssl::stream_base::server, use_awaitable);
        } catch (const std::exception&) {
            co_return;  // e.g. the client refused the certificate
        }
        co_await serve_http(std::move(stream));
    }

    // Starts one coroutine per client and goes straight back to accepting, so a stalled client
    // does not hold up the others. A failed accept is passed over unless it means that the
    // acceptor was closed, which is how the destructor ends this loop.
    awaitable<void> accept_loop() {
        for (;;) {
            beast::error_code ec;
            tcp::socket socket =
                co_await acceptor.async_accept(asio::redirect_error(use_awaitable, ec));
            if (ec == asio::error::operation_aborted || !acceptor.is_open()) {
                co_return;
            }
            if (!ec) {
                // Counts accepted TCP connections, including those whose TLS handshake later
                // fails.
                ++connections;
                asio::co_spawn(io, serve_connection(std::move(socket)), asio::detached);
            }
        }
    }
};

Server::Server(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Does everything that can fail before the thread starts, so an error return has nothing to stop.
// On failure the result is null and `error` holds the reason.
std::unique_ptr<Server> Server::start(Options options, std::string& error) {
    auto impl = std::make_unique<Impl>();
    auto book = Book::load(options.seed, error);
    if (!book) {
        return nullptr;
    }
    impl->book = std::move(*book);
    // The seed path has been used by now; after the move only impl->options may be read.
    impl->options = std::move(options);
    // Built from the copies inside `impl` and not from the locals, which are gone once this
    // function returns.
    impl->desk.emplace(impl->book, impl->options.faults.api_statuses);
    if (impl->options.tls) {
        const auto certificate = make_self_signed(impl->options.tls_name);
        if (!certificate) {
            error = "cannot make a self-signed certificate";
            return nullptr;
        }
        // Kept so that certificate_pem() can give it to a client that is to trust this server.
        impl->certificate_pem = certificate->certificate_pem;
        impl->tls.emplace(asio::ssl::context::tls_server);
        impl->tls->use_certificate_chain(
            asio::buffer(certificate->certificate_pem.data(), certificate->certificate_pem.size()));
        impl->tls->use_private_key(
            asio::buffer(certificate->private_key_pem.data(), certificate->private_key_pem.size()),
            asio::ssl::context::pem);
    }
    beast::error_code ec;
    // Binds to the loopback address, so other machines cannot connect. Port 0 lets the system pick
    // a free one.
    const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), impl->options.port);
    impl->acceptor.open(endpoint.protocol(), ec);
    if (!ec) {
        impl->acceptor.set_option(asio::socket_base::reuse_address(true), ec);
        impl->acceptor.bind(endpoint, ec);
    }
    if (!ec) {
        impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
    }
    if (ec) {
        error = "cannot listen on 127.0.0.1:" + std::to_string(impl->options.port) + ": " +
                ec.message();
        return nullptr;
    }
    // Read back from the socket, because with a requested port of 0 the real number is known only
    // after the bind.
    impl->port = impl->acceptor.local_endpoint().port();
    // Queued before the thread starts: run() returns as soon as it has no work, so an empty
    // context would end the thread at once.
    asio::co_spawn(impl->io, impl->accept_loop(), asio::detached);
    // The thread holds a plain pointer because `impl` is moved into the Server next. The move
    // hands over ownership without moving the object, so the address stays good until the
    // destructor has joined the thread.
    Impl* raw = impl.get();
    impl->thread = std::thread([raw] { raw->io.run(); });
    return std::unique_ptr<Server>(new Server(std::move(impl)));
}

Server::~Server() {
    // The acceptor belongs to the server thread, so closing it is posted there instead of being
    // done from this one. stop() makes run() return even while connections are open, and the join
    // must finish before the state is destroyed.
    asio::post(impl_->io, [impl = impl_.get()] {
        beast::error_code ignored;
        impl->acceptor.close(ignored);
        impl->io.stop();
    });
    impl_->thread.join();
}

unsigned short Server::port() const {
    return impl_->port;
}

std::string Server::base_url() const {
    return (impl_->options.tls ? "https://127.0.0.1:" : "http://127.0.0.1:") +
           std::to_string(impl_->port);
}

// Returns a copy made under the lock, so the caller can go through it while further requests
// arrive.
std::vector<RecordedRequest> Server::requests() const {
    std::lock_guard lock(impl_->log_mutex);
    return impl_->log;
}

// Empty when TLS is off. The reference is valid as long as the Server exists.
const std::string& Server::certificate_pem() const {
    return impl_->certificate_pem;
}

int Server::connections() const {
    return impl_->connections;
}

// Counts upgrade requests that passed the checks; refused ones are left out.
int Server::upgrades() const {
    return impl_->upgrades;
}

int Server::switches() const {
    return impl_->switches;
}

}  // namespace dxtrade_sim
