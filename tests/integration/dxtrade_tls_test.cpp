// The push channel over TLS to a server whose certificate is trusted, verification on.
//
// The WebSocket client verifies against OpenSSL's default paths, which honour SSL_CERT_FILE: this
// program points it at a file holding the simulator's self-signed certificate. libcurl keeps to
// its built-in CA bundle whatever SSL_CERT_FILE says, so the HTTPS login here goes through a
// plain libcurl handle told to trust that file.

#include <strings.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <variant>

#include <curl/curl.h>
#include <gtest/gtest.h>

#include "dxtrade/atmosphere_framer.hpp"
#include "dxtrade/auth.hpp"
#include "dxtrade/websocket.hpp"
#include "dxtrade/ws_request.hpp"
#include "server.hpp"
#include "temp_dir.hpp"

namespace quenda::dxtrade {
namespace {

using namespace std::chrono_literals;

constexpr const char* kUser = "u";
constexpr const char* kPassword = "p";

class TrustedTls : public ::testing::Test {
  protected:
    // Before any TLS client context exists; every context reads the file when it is made.
    static void SetUpTestSuite() {
        dir_ = new test::TempDir();
        trusted_ = dir_->path() / "trusted.pem";
        ::setenv("SSL_CERT_FILE", trusted_.c_str(), 1);
    }
    static void TearDownTestSuite() {
        ::unsetenv("SSL_CERT_FILE");
        delete dir_;
    }

    /// A TLS simulator whose certificate (for `name`, or localhost and 127.0.0.1) is trusted.
    static std::unique_ptr<dxtrade_sim::Server> start_trusted_sim(std::string name = {}) {
        dxtrade_sim::Options options;
        options.username = kUser;
        options.password = kPassword;
        options.seed = DXTRADE_SIM_SEED;
        options.tls = true;
        options.tls_name = std::move(name);
        std::string error;
        auto sim = dxtrade_sim::Server::start(options, error);
        EXPECT_TRUE(sim) << error;
        if (sim) {
            dir_->write(trusted_.filename().string(), sim->certificate_pem());
        }
        return sim;
    }

    static inline test::TempDir* dir_ = nullptr;
    static inline std::filesystem::path trusted_;
};

std::size_t ignore_body(char*, std::size_t size, std::size_t count, void*) {
    return size * count;
}

std::size_t take_cookie(char* data, std::size_t size, std::size_t count, void* jar) {
    const std::string_view line(data, size * count);
    constexpr std::string_view kName = "set-cookie:";
    if (line.size() > kName.size() && strncasecmp(line.data(), kName.data(), kName.size()) == 0) {
        std::string_view value = line.substr(kName.size());
        value.remove_suffix(value.size() - value.find_last_not_of("\r\n") - 1);
        static_cast<CookieJar*>(jar)->merge_set_cookie(value);
    }
    return size * count;
}

// Sends `request` with libcurl trusting `ca_file`, taking the answer's cookies into `jar`.
void send_trusting(const HttpRequest& request, const std::filesystem::path& ca_file,
                   CookieJar& jar) {
    CURL* h = curl_easy_init();
    ASSERT_NE(h, nullptr);
    curl_slist* headers = nullptr;
    for (const auto& [name, value] : request.headers) {
        headers = curl_slist_append(headers, (std::string(name) + ": " + value).c_str());
    }
    curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(h, CURLOPT_CAINFO, ca_file.c_str());
    curl_easy_setopt(h, CURLOPT_USERAGENT, std::string(kUserAgent).c_str());
    if (request.method == Method::Post) {
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.c_str());
    }
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &ignore_body);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &take_cookie);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &jar);
    const CURLcode code = curl_easy_perform(h);
    curl_slist_free_all(headers);
    curl_easy_cleanup(h);
    ASSERT_EQ(code, CURLE_OK) << curl_easy_strerror(code);
}

TEST_F(TrustedTls, UpgradeAndSnapshotArriveOverVerifiedTls) {
    auto sim = start_trusted_sim();
    ASSERT_TRUE(sim);
    CookieJar jar;
    send_trusting(page_request(sim->base_url()), trusted_, jar);
    send_trusting(login_request(sim->base_url(), kUser, kPassword, jar.to_header_string()),
                  trusted_, jar);
    ASSERT_TRUE(jar.cookies().count("DXTFID"));

    // The certificate names both: an address and a host name are each checked against it.
    const std::string port = std::to_string(sim->port());
    for (const std::string host : {"127.0.0.1", "localhost"}) {
        const std::string base = "https://" + host + ":" + port;
        auto socket =
            WebSocket::connect(build_upgrade_request(base, jar.to_header_string()).value());
        ASSERT_TRUE(socket) << host << ": " << socket.error().display();

        AtmosphereFramer framer;
        bool tracking_id = false;
        bool accounts = false;
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (!accounts && std::chrono::steady_clock::now() < deadline) {
            const WsRead read = (*socket)->read_for(1s);
            ASSERT_NE(read.kind, WsRead::Kind::Failed) << read.text;
            ASSERT_NE(read.kind, WsRead::Kind::Close);
            const AtmosphereFrame& frame = framer.feed(read.text);
            tracking_id |= frame.trackingId.has_value();
            for (const DxTradeMessage& message : frame.messages) {
                accounts |= std::holds_alternative<message::Accounts>(message);
            }
        }
        EXPECT_TRUE(tracking_id) << host;
        EXPECT_TRUE(accounts) << host;
        (*socket)->close();
    }
    EXPECT_EQ(sim->upgrades(), 2);
}

TEST_F(TrustedTls, CertificateForAnotherNameIsRefused) {
    auto sim = start_trusted_sim("quenda.invalid");
    ASSERT_TRUE(sim);
    const std::string port = std::to_string(sim->port());
    const struct {
        std::string host;
        std::string reason;
    } cases[] = {
        {"127.0.0.1", "IP address mismatch"},
        {"localhost", "hostname mismatch"},
    };
    for (const auto& [host, reason] : cases) {
        const auto request = build_upgrade_request("https://" + host + ":" + port, "a=1").value();
        auto socket = WebSocket::connect(request);
        ASSERT_FALSE(socket) << host;
        EXPECT_EQ(socket.error(),
                  Error::websocket("TLS error: certificate verify failed: " + reason));
    }
    EXPECT_TRUE(sim->requests().empty());
}

}  // namespace
}  // namespace quenda::dxtrade
