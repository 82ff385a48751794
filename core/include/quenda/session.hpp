#pragma once

#include <memory>

#include "quenda/broker.hpp"
#include "quenda/state.hpp"

namespace quenda {

/// What a successful connect returns: the state built from the first snapshot, the shared
/// handle and the streamer that starts the background events.
struct BrokerSession {
    AppState state;
    std::shared_ptr<BrokerHandle> handle;
    std::unique_ptr<BrokerStreamer> streamer;
};

}  // namespace quenda
