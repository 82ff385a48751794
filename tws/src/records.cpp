/*
 * Builds a US dollar stock contract routed to SMART from a bare symbol, and turns server notices
 * into errors that keep the code.
 */
#include "tws/records.hpp"

#include <fmt/format.h>

namespace tws {

Contract Contract::stock(std::string symbol) {
    Contract contract;
    contract.symbol = std::move(symbol);
    contract.sec_type = "STK";
    contract.exchange = "SMART";
    contract.currency = "USD";
    return contract;
}

Error Notice::to_error() const {
    return Error(ErrorKind::Server, fmt::format("TWS error {}: {}", code, message),
                 static_cast<int>(code));
}

}  // namespace tws
