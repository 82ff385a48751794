/*
 * Gives `BrokerHandle` bodies that contact no broker: subscribing and asking for order history
 * succeed without doing anything, the position and order queries return empty lists, the three
 * short-locate calls fail with the same error, and disconnecting is a no-op.
 */
#include "quenda/broker.hpp"

namespace quenda {

Result<void> BrokerHandle::subscribe_quotes(const std::vector<std::string>& /*symbols*/) {
    return {};
}

// The empty list is a success, so the caller cannot tell it from an account without positions.
Result<std::vector<Position>> BrokerHandle::get_positions() {
    return std::vector<Position>{};
}

Result<std::vector<Order>> BrokerHandle::get_orders() {
    return std::vector<Order>{};
}

Result<void> BrokerHandle::request_order_history(std::int64_t /*from_ms*/, std::int64_t /*to_ms*/) {
    return {};
}

Result<void> BrokerHandle::request_short_locate(const std::string& /*symbol*/,
                                                std::int64_t /*quantity*/) {
    return fail(Error::short_locate_not_supported());
}

Result<void> BrokerHandle::accept_short_locate(const std::string& /*locate_id*/) {
    return fail(Error::short_locate_not_supported());
}

Result<void> BrokerHandle::decline_short_locate(const std::string& /*locate_id*/) {
    return fail(Error::short_locate_not_supported());
}

void BrokerHandle::disconnect() {}

}  // namespace quenda
