#pragma once

namespace tws {

/// The range of server versions this client advertises and implements.
inline constexpr int kMinServerVersion = 165;
inline constexpr int kMaxServerVersion = 178;

}  // namespace tws
