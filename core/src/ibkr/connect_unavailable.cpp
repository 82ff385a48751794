/*
 * Provides a connect that fails with a configuration error whatever it is given.
 */
#include "quenda/ibkr/connect.hpp"

namespace quenda::ibkr {

Result<BrokerSession> connect(const Config& /*config*/) {
    return fail(Error::config("The ibkr backend is not available in this build"));
}

}  // namespace quenda::ibkr
