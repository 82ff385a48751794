/*
 * Stands in for the dxtrade backend: connecting fails with a configuration error.
 */
#include "quenda/dxtrade/connect.hpp"

namespace quenda::dxtrade {

Result<BrokerSession> connect(const Config& /*config*/) {
    return fail(Error::config("The dxtrade backend is not available in this build"));
}

}  // namespace quenda::dxtrade
