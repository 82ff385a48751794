/*
 * Turns requests into the field sequences that TWS expects. Encoders that take text from the
 * caller check it first and return an InvalidArgument error before writing anything; those that
 * send only numbers cannot fail and return a plain string. After that, each appends its fields to
 * a FieldWriter in wire order, message id first, and returns the payload. The functions keep no
 * state between calls, so the caller supplies the request or order ids and, where the layout
 * depends on it, the server version. Options that the caller's structures do not cover still take
 * up a field with a fixed value.
 */
#include "tws/requests.hpp"

#include <initializer_list>

#include <fmt/format.h>

#include "tws/wire.hpp"

namespace tws {

namespace {

// Server versions at which fields of our requests appear or disappear.
constexpr int kAdvancedOrderReject = 166;
// Gates one trailing field in two messages, placing and cancelling an order.
constexpr int kManualOrderTime = 169;
// The field disappears at this version, so it is tested with "less than", unlike the other three.
constexpr int kFaProfileDesupport = 177;
constexpr int kBondIssuerId = 176;

// Holds for either signedness of char. Byte 0xE9 is negative where char is signed and fails the
// lower bound; where char is unsigned it is 233 and fails the upper one.
bool printable(char c) {
    return c >= 0x20 && c <= 0x7E;
}

/// The text with every byte that is not printable ASCII shown as \xNN.
std::string escaped(std::string_view value) {
    std::string out;
    for (const char c : value) {
        if (printable(c)) {
            out.push_back(c);
        } else {
            // Without the cast, a byte above 0x7F would be formatted as a negative number where
            // char is signed. Two padded digits keep the form even: a newline becomes \x0A.
            out += fmt::format("\\x{:02X}", static_cast<unsigned char>(c));
        }
    }
    return out;
}

/// TWS accepts printable ASCII only; a NUL would also split the field.
Result<void> check_text(std::string_view name, std::string_view value) {
    // Empty text passes, so optional fields can be checked without a special case. The error shows
    // the escaped value, which keeps control bytes out of the message.
    for (const char c : value) {
        if (!printable(c)) {
            return fail(
                ErrorKind::InvalidArgument,
                fmt::format("{} must be printable ASCII text: \"{}\"", name, escaped(value)));
        }
    }
    return {};
}

// Stops at the first bad field, so the error names just one even if several are wrong. The list
// holds views, not copies, and the caller's strings must outlive the call.
Result<void> check_texts(
    std::initializer_list<std::pair<std::string_view, std::string_view>> fields) {
    for (const auto& [name, value] : fields) {
        if (auto checked = check_text(name, value); !checked) {
            return checked;
        }
    }
    return {};
}

// Shared by the three encoders that take a contract. It covers the issuer id even though only
// contract details can send it, so a bad issuer id also stops an order or a market data request. A
// text field added to an encoder has to be added here as well.
Result<void> check_contract(const Contract& c) {
    return check_texts({{"symbol", c.symbol},
                        {"security type", c.sec_type},
                        {"last trade date", c.last_trade_date_or_contract_month},
                        {"right", c.right},
                        {"multiplier", c.multiplier},
                        {"exchange", c.exchange},
                        {"primary exchange", c.primary_exchange},
                        {"currency", c.currency},
                        {"local symbol", c.local_symbol},
                        {"trading class", c.trading_class},
                        {"issuer id", c.issuer_id}});
}

// For requests that consist of nothing but message id and version.
std::string simple(OutMsg id, int version) {
    FieldWriter w;
    w.integer(static_cast<int>(id)).integer(version);
    return w.payload();
}

// For requests whose only argument is the id that ties them to an earlier subscription or query.
std::string with_id(OutMsg id, int version, std::int64_t req_id) {
    FieldWriter w;
    w.integer(static_cast<int>(id)).integer(version).integer(req_id);
    return w.payload();
}

}  // namespace

// The 2 is the version of this message, not of the server. The closing empty string still counts
// as a field.
std::string encode_start_api(std::int64_t client_id) {
    FieldWriter w;
    w.integer(static_cast<int>(OutMsg::StartApi)).integer(2).integer(client_id).str("");
    return w.payload();
}

std::string encode_req_managed_accounts() {
    return simple(OutMsg::ReqManagedAccts, 1);
}
std::string encode_req_positions() {
    return simple(OutMsg::ReqPositions, 1);
}
std::string encode_cancel_positions() {
    return simple(OutMsg::CancelPositions, 1);
}
std::string encode_req_all_open_orders() {
    return simple(OutMsg::ReqAllOpenOrders, 1);
}

// Group and tags go out exactly as given; beyond the character check, their content is left for
// the server to judge.
Result<std::string> encode_req_account_summary(std::int64_t req_id, std::string_view group,
                                               std::string_view tags) {
    if (auto checked = check_texts({{"group", group}, {"tags", tags}}); !checked) {
        return tl::unexpected(checked.error());
    }
    FieldWriter w;
    w.integer(static_cast<int>(OutMsg::ReqAccountSummary))
        .integer(1)
        .integer(req_id)
        .str(group)
        .str(tags);
    return w.payload();
}

std::string encode_cancel_account_summary(std::int64_t req_id) {
    return with_id(OutMsg::CancelAccountSummary, 1, req_id);
}

// The model code may be empty: it passes the check and goes out as an empty field, so the field
// count stays the same.
Result<std::string> encode_req_pnl(std::int64_t req_id, std::string_view account,
                                   std::string_view model_code) {
    if (auto checked = check_texts({{"account", account}, {"model code", model_code}}); !checked) {
        return tl::unexpected(checked.error());
    }
    // reqPnL and cancelPnL carry no version field.
    FieldWriter w;
    w.integer(static_cast<int>(OutMsg::ReqPnl)).integer(req_id).str(account).str(model_code);
    return w.payload();
}

// Needs the same id that was given to encode_req_pnl. It cannot use with_id, which would insert a
// version.
std::string encode_cancel_pnl(std::int64_t req_id) {
    FieldWriter w;
    w.integer(static_cast<int>(OutMsg::CancelPnl)).integer(req_id);
    return w.payload();
}

// No version is written here either: the request id directly follows the message id.
Result<std::string> encode_req_matching_symbols(std::int64_t req_id, std::string_view pattern) {
    if (auto checked = check_text("pattern", pattern); !checked) {
        return tl::unexpected(checked.error());
    }
    FieldWriter w;
    w.integer(static_cast<int>(OutMsg::ReqMatchingSymbols)).integer(req_id).str(pattern);
    return w.payload();
}

// The 8 is the message version. A strike of exactly 0 is taken as unset, whereas the order and
// market data encoders write the strike as a number even when it is 0.
Result<std::string> encode_req_contract_details(std::int64_t req_id, const Contract& contract,
                                                int server_version) {
    if (auto checked = check_contract(contract); !checked) {
        return tl::unexpected(checked.error());
    }
    FieldWriter w;
    w.integer(static_cast<int>(OutMsg::ReqContractData))
        .integer(8)
        .integer(req_id)
        .integer(contract.con_id)
        .str(contract.symbol)
        .str(contract.sec_type)
        .str(contract.last_trade_date_or_contract_month)
        // An unset strike goes out empty here.
        .optional_real(contract.strike == 0 ? std::nullopt : std::optional(contract.strike))
        .str(contract.right)
        .str(contract.multiplier)
        .str(contract.exchange)
        .str(contract.primary_exchange)
        .str(contract.currency)
        .str(contract.local_symbol)
        .str(contract.trading_class)
        .boolean(false)  // includeExpired
        .str("")         // secIdType
        .str("");        // secId
    // Appended last, so servers below 176 get the same message without its final field.
    if (server_version >= kBondIssuerId) {
        w.str(contract.issuer_id);
    }
    return w.payload();
}

// Contract and order texts are both checked before the first field is written. The server reads by
// position, so every feature not offered here is still sent with an "off" value: an empty string,
// 0 or false. Several of those values also tell the server that no dependent fields follow, so
// changing one means adding the fields it announces, at that very place.
Result<std::string> encode_place_order(std::int64_t order_id, const Contract& contract,
                                       const Order& order, int server_version) {
    if (auto checked = check_contract(contract); !checked) {
        return tl::unexpected(checked.error());
    }
    if (auto checked = check_texts({{"action", order.action},
                                    {"order type", order.order_type},
                                    {"time in force", order.tif},
                                    {"account", order.account},
                                    {"order reference", order.order_ref}});
        !checked) {
        return tl::unexpected(checked.error());
    }
    // Writes a run of unset fields. The count must match the names listed beside each call, since
    // one too many or too few shifts the rest of the message.
    const auto empty = [](FieldWriter& w, int count) {
        for (int i = 0; i < count; ++i) {
            w.str("");
        }
    };
    FieldWriter w;
    // Contract.
    w.integer(static_cast<int>(OutMsg::PlaceOrder))
        .integer(order_id)
        .integer(contract.con_id)
        .str(contract.symbol)
        .str(contract.sec_type)
        .str(contract.last_trade_date_or_contract_month)
        .real(contract.strike)
        .str(contract.right)
        .str(contract.multiplier)
        .str(contract.exchange)
        .str(contract.primary_exchange)
        .str(contract.currency)
        .str(contract.local_symbol)
        .str(contract.trading_class);
    empty(w, 2);  // secIdType, secId
    // Main order fields.
    w.str(order.action)
        .decimal(order.total_quantity)
        .str(order.order_type)
        .optional_real(order.lmt_price)
        .optional_real(order.aux_price)
        .str(order.tif)
        .str("")  // ocaGroup
        .str(order.account)
        .str("")     // openClose
        .integer(0)  // origin: customer
        .str(order.order_ref)
        .boolean(order.transmit)
        .integer(order.parent_id)
        .boolean(false)  // blockOrder
        .boolean(false)  // sweepToFill
        .integer(0)      // displaySize
        .integer(0)      // triggerMethod
        .boolean(order.outside_rth)
        .boolean(false);  // hidden
    w.str("");            // sharesAllocation (deprecated)
    w.integer(0);         // discretionaryAmt
    empty(w, 5);          // goodAfterTime, goodTillDate, faGroup, faMethod, faPercentage
    // A version 176 server expects this field between faPercentage and modelCode; from 177 on,
    // modelCode comes straight after faPercentage.
    if (server_version < kFaProfileDesupport) {
        w.str("");  // faProfile
    }
    w.str("")                         // modelCode
        .integer(0)                   // shortSaleSlot
        .str("")                      // designatedLocation
        .integer(-1)                  // exemptCode
        .integer(0);                  // ocaType
    empty(w, 2);                      // rule80A, settlingFirm
    w.boolean(false);                 // allOrNone
    empty(w, 2);                      // minQty, percentOffset
    w.boolean(false).boolean(false);  // eTradeOnly, firmQuoteOnly (must be false)
    w.str("");                        // nbboPriceCap
    w.integer(0);                     // auctionStrategy
    empty(w, 5);       // startingPrice, stockRefPrice, delta, stockRangeLower, stockRangeUpper
    w.boolean(false);  // overridePercentageConstraints
    // The empty deltaNeutralOrderType also means that no further delta-neutral fields come after
    // the aux price.
    empty(w, 4);       // volatility, volatilityType, deltaNeutralOrderType, deltaNeutralAuxPrice
    w.boolean(false);  // continuousUpdate
    // Two of these ten govern what follows: without a scalePriceIncrement there are no further
    // scale settings, and without a hedgeType there is no hedge parameter.
    empty(w, 10);      // referencePriceType, trailStopPrice, trailingPercent, scaleInitLevelSize,
                       // scaleSubsLevelSize, scalePriceIncrement, scaleTable, activeStartTime,
                       // activeStopTime, hedgeType
    w.boolean(false);  // optOutSmartRouting
    empty(w, 2);       // clearingAccount, clearingIntent
    w.boolean(false)   // notHeld
        .boolean(false);                             // deltaNeutralContract present
    // With no strategy named, neither a parameter count nor parameters are sent, and algoId
    // follows directly.
    empty(w, 2);                                     // algoStrategy, algoId
    // False makes this a real order; true would ask only for its margin and commission effects.
    w.boolean(false);                                // whatIf
    w.str("");                                       // orderMiscOptions
    w.boolean(false).boolean(false).boolean(false);  // solicited, randomizeSize, randomizePrice
    // With a count of 0, neither conditions nor the two flags that would close the list are
    // written.
    w.integer(0);                                    // conditionsCount
    empty(w, 6);   // adjustedOrderType, triggerPrice, lmtPriceOffset, adjustedStopPrice,
                   // adjustedStopLimitPrice, adjustedTrailingAmount
    w.integer(0);  // adjustableTrailingUnit
    empty(w, 8);   // extOperator, softDollarTier name/value, cashQty, four MiFID II fields
    w.boolean(false).boolean(false).boolean(false);  // dontUseAutoPriceForHedge,
                                                     // isOmsContainer,
                                                     // discretionaryUpToLimitPrice
    empty(w, 3);                                     // usePriceMgmtAlgo, duration, postToAts
    w.boolean(false);                                // autoCancelParent
    // The two gates add up in rising order: a version 165 server gets neither field, 166 to 168
    // the first, and 169 or later both.
    if (server_version >= kAdvancedOrderReject) {
        w.str("");  // advancedErrorOverride
    }
    if (server_version >= kManualOrderTime) {
        w.str("");  // manualOrderTime
    }
    return w.payload();
}

// Takes the order id used when the order was placed. Servers from version 169 on expect one more
// field, left empty here.
std::string encode_cancel_order(std::int64_t order_id, int server_version) {
    FieldWriter w;
    w.integer(static_cast<int>(OutMsg::CancelOrder)).integer(1).integer(order_id);
    if (server_version >= kManualOrderTime) {
        w.str("");  // manualOrderCancelTime
    }
    return w.payload();
}

// reqMktData version 11. Its server-version gates (contract id, trading class, delta-neutral
// contract, regulatory snapshot, market-data options) all lie below 165, so every field is sent.
Result<std::string> encode_req_mkt_data(std::int64_t req_id, const Contract& contract) {
    if (auto checked = check_contract(contract); !checked) {
        return tl::unexpected(checked.error());
    }
    // A combination is described by its legs, and this message writes none, so the request is
    // refused here instead of going out incomplete.
    if (contract.sec_type == "BAG") {
        return fail(ErrorKind::InvalidArgument,
                    "market data for combination contracts is not supported");
    }
    FieldWriter w;
    w.integer(static_cast<int>(OutMsg::ReqMktData))
        .integer(11)
        .integer(req_id)
        .integer(contract.con_id)
        .str(contract.symbol)
        .str(contract.sec_type)
        .str(contract.last_trade_date_or_contract_month)
        .real(contract.strike)
        .str(contract.right)
        .str(contract.multiplier)
        .str(contract.exchange)
        .str(contract.primary_exchange)
        .str(contract.currency)
        .str(contract.local_symbol)
        .str(contract.trading_class)
        .boolean(false)  // deltaNeutralContract present
        .str("")         // genericTickList
        .boolean(false)  // snapshot
        .boolean(false)  // regulatorySnapshot
        .str("");        // mktDataOptions
    return w.payload();
}

// The 2 is this message's own version; the id is the one given to encode_req_mkt_data.
std::string encode_cancel_mkt_data(std::int64_t req_id) {
    return with_id(OutMsg::CancelMktData, 2, req_id);
}

// The enum's numeric value goes on the wire, so its enumerators must keep the numbers the protocol
// assigns. The message has no request id and so is not tied to a single subscription.
std::string encode_req_market_data_type(MarketDataType type) {
    FieldWriter w;
    w.integer(static_cast<int>(OutMsg::ReqMarketDataType))
        .integer(1)
        .integer(static_cast<int>(type));
    return w.payload();
}

}  // namespace tws
