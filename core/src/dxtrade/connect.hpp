#pragma once

#include <chrono>
#include <functional>

#include "quenda/config.hpp"
#include "quenda/credentials.hpp"
#include "quenda/session.hpp"

namespace quenda::dxtrade {

/// How long connect waits after the account switch before it trusts the server's new account.
inline constexpr std::chrono::seconds kSwitchWait{2};

/// `connect` with the credentials already read: page GET and CSRF token, login, push channel
/// snapshot, account switch (with a second handshake when the account changes) and the
/// live-account guard.
Result<BrokerSession> connect_with(const Config& config, const Credentials& credentials);

}  // namespace quenda::dxtrade
