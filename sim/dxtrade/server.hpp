#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// A DXtrade-like web platform on 127.0.0.1: login page with CSRF meta tag, JSON login with
// session cookies, account switch, and the Atmosphere push channel on /client/connector.

namespace dxtrade_sim {

/// How a faulty server answers a request, in place of its normal answer.
enum class Answer {
    Silent,       ///< reads the request and never answers; the connection stays open
    Trickle,      ///< starts the status line and headers, then sends one byte a second, forever
    EndlessBody,  ///< 200 with a chunked body that never ends, as fast as the client reads
    GzipBomb,     ///< 200 with a gzip body (about 1 MiB on the wire) inflating to 1 GiB of zeros
    DeepJson,     ///< 200 with a JSON body of 100,000 nested arrays (200 KB)
    HugeHeaders,  ///< a status line followed by a 1 MiB header line
};

/// Misbehaviours to switch on, one by one.
struct Faults {
    bool reject_login = false;        ///< every login answers successful=false
    bool live_current = false;        ///< the live account is current after login
    bool switch_forbidden = false;    ///< the account switch answers 403
    bool close_mid_snapshot = false;  ///< the push channel closes after two envelopes
    bool concatenate_frames = false;  ///< the snapshot's envelopes go out in one WebSocket message
    bool split_frames = false;        ///< every envelope is spread over two WebSocket messages
    /// API path -> status every request to that path answers with (e.g. 500 for
    /// "/api/orders/single").
    std::map<std::string, int> api_statuses;
    /// Path -> misbehaviour for every request to it: "/" is the login page, "/api/auth/login"
    /// the login, "/client/connector" the push channel's upgrade.
    std::map<std::string, Answer> answers;
};

struct Options {
    std::string username;
    std::string password;
    std::filesystem::path seed;
    unsigned short port = 0;  ///< 0 picks a free port
    bool tls = false;         ///< HTTPS/WSS with a self-signed certificate made at start
    /// The certificate's only name; empty: localhost and 127.0.0.1.
    std::string tls_name;
    std::chrono::milliseconds heartbeat{60'000};
    Faults faults;
};

/// One request as it arrived: method, target and headers in wire order.
struct RecordedRequest {
    std::string method;
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
};

/// The running server; it serves on its own thread until destroyed.
class Server {
  public:
    /// Loads the seed, binds and starts serving; nothing, with `error` set, on failure.
    static std::unique_ptr<Server> start(Options options, std::string& error);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    unsigned short port() const;
    /// "http://127.0.0.1:{port}", or https with TLS.
    std::string base_url() const;

    /// The certificate served with TLS, in PEM; empty without TLS.
    const std::string& certificate_pem() const;

    /// Every request received so far (upgrade requests included).
    std::vector<RecordedRequest> requests() const;
    /// Connections accepted so far.
    int connections() const;
    int upgrades() const;
    int switches() const;

    struct Impl;

  private:
    explicit Server(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace dxtrade_sim
