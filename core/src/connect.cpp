/*
 * Picks the broker backend by configured type; DxTrade leaves the switch for the final return, so
 * every path returns.
 */
#include "quenda/connect.hpp"

#include "quenda/dxtrade/connect.hpp"
#include "quenda/ibkr/connect.hpp"

namespace quenda {

Result<BrokerSession> connect(const Config& config) {
    switch (config.broker.broker_type) {
        case BrokerType::Ibkr:
            return ibkr::connect(config);
        case BrokerType::DxTrade:
            break;
    }
    return dxtrade::connect(config);
}

}  // namespace quenda
