#include "tws/records.hpp"

namespace tws {

Contract Contract::stock(std::string symbol) {
    Contract contract;
    contract.symbol = std::move(symbol);
    contract.sec_type = "STK";
    contract.exchange = "SMART";
    contract.currency = "USD";
    return contract;
}

}  // namespace tws
