#pragma once

// The TWS-like gateway simulator run in-process on a free loopback port, and the configuration
// that points the Interactive Brokers backend at it.

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "captured_diagnostics.hpp"
#include "quenda/config.hpp"
#include "quenda/ibkr/connect.hpp"
#include "sim/tws/seed.hpp"
#include "sim/tws/server.hpp"

namespace quenda::test {

class TwsSim {
  public:
    explicit TwsSim(std::string_view seed, sim::tws::Options options = {})
        : server_(book(seed), std::move(options)) {
        auto port = server_.start(0);
        if (!port) {
            throw std::runtime_error("tws-sim cannot listen: " + port.error());
        }
        port_ = *port;
    }

    unsigned short port() const { return port_; }
    std::string address() const { return fmt::format("127.0.0.1:{}", port_); }
    /// Market-data requests the gateway is serving at this moment.
    std::size_t market_data_lines() const { return server_.market_data_lines(); }

  private:
    static sim::tws::Book book(std::string_view seed) {
        auto parsed = sim::tws::parse_seed(seed);
        if (!parsed) {
            throw std::runtime_error("bad seed: " + parsed.error());
        }
        return std::move(*parsed);
    }

    sim::tws::Server server_;
    unsigned short port_ = 0;
};

/// An Interactive Brokers configuration for the gateway at `address`.
inline Config ibkr_config(std::string address, std::optional<std::int32_t> client_id = 1,
                          std::optional<std::string> account = std::nullopt,
                          bool allow_live = false) {
    Config config;
    config.broker.broker_type = BrokerType::Ibkr;
    config.broker.gateway_address = std::move(address);
    config.broker.client_id = client_id;
    config.account.id = std::move(account);
    config.account.allow_live = allow_live;
    return config;
}

/// Connects with `config`, keeping the library's connect lines out of the test's output; throws
/// when the connect fails.
inline BrokerSession connect_quietly(const Config& config) {
    CapturedDiagnostics quiet(false);
    auto session = ibkr::connect(config);
    if (!session) {
        throw std::runtime_error(session.error().display());
    }
    return std::move(*session);
}

}  // namespace quenda::test
