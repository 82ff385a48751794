/*
 * Walks one openOrder message field by field in wire order, keeps the values that the returned
 * record stores and consumes the rest. The fields carry no tags here, so the reader's position is
 * the one state everything shares: a field read too often or too seldom shifts all that follow.
 * Counts, flags and texts read earlier decide how many fields come next, and the server version
 * adds or drops some. The record is returned whether or not reading went well, so success has to
 * be judged from the reader, as the loops do with ok().
 */
#include "open_order.hpp"

#include <fmt/format.h>

namespace tws::detail {

namespace {

// Server versions at which openOrder fields appear or disappear.
constexpr int kPegBestPegMidOffsets = 170;
// Tested with "less than": a version 176 server still sends faProfile, a version 177 server does
// not.
constexpr int kFaProfileDesupport = 177;

// Order condition types and the number of fields after the type.
void skip_condition(FieldReader& r) {
    // The type decides how many fields belong to the condition, so it must be read before anything
    // can be skipped.
    const std::int64_t type = r.integer("conditionType");
    switch (type) {
        case 1:  // price: conjunction, isMore, price, conId, exchange, triggerMethod
            r.skip(6, "priceCondition");
            break;
        // Types are grouped by width, not by meaning: 3 and 4 both have three fields. Type 2 has
        // no case and is rejected like any other unknown number.
        case 3:  // time: conjunction, isMore, time
        case 4:  // margin: conjunction, isMore, percent
            r.skip(3, "condition");
            break;
        case 5:  // execution: conjunction, secType, exchange, symbol
            r.skip(4, "executionCondition");
            break;
        case 6:  // volume: conjunction, isMore, volume, conId, exchange
        case 7:  // percent change: conjunction, isMore, changePercent, conId, exchange
            r.skip(5, "condition");
            break;
        default:
            // Unknown layout: reading on would misalign every later field.
            r.reject("conditionType", fmt::format("unknown order condition type {}", type));
    }
}

// The order of these reads is the order on the wire, so a new field may only go in where the
// server sends it.
void read_contract(FieldReader& r, Contract& c) {
    c.con_id = r.integer("conId");
    c.symbol = r.str("symbol");
    c.sec_type = r.str("secType");
    c.last_trade_date_or_contract_month = r.str("lastTradeDateOrContractMonth");
    c.strike = r.real("strike");
    c.right = r.str("right");
    // "?" and an empty field both end up as an empty right, so later code has a single form to
    // test for.
    if (c.right == "?") {
        c.right.clear();
    }
    c.multiplier = r.str("multiplier");
    c.exchange = r.str("exchange");
    c.currency = r.str("currency");
    c.local_symbol = r.str("localSymbol");
    c.trading_class = r.str("tradingClass");
}

}  // namespace

OpenOrder read_open_order(FieldReader& r, int server_version) {
    OpenOrder o;
    Order& order = o.order;
    o.order_id = r.integer("orderId");
    read_contract(r, o.contract);

    // Main order fields.
    order.action = r.str("action");
    // A missing quantity becomes 0, and afterwards cannot be told from a quantity of 0 that was
    // sent.
    order.total_quantity = r.decimal("totalQuantity").value_or(0);
    order.order_type = r.str("orderType");
    order.lmt_price = r.optional_real("lmtPrice");
    order.aux_price = r.optional_real("auxPrice");
    order.tif = r.str("tif");
    // Results are dropped here and in many reads below, but the calls must stay: each one moves
    // the reader past a field.
    r.str("ocaGroup");
    order.account = r.str("account");
    r.str("openClose");
    r.integer("origin");
    order.order_ref = r.str("orderRef");
    order.client_id = r.integer("clientId");
    order.perm_id = r.integer("permId");
    order.outside_rth = r.boolean("outsideRth");
    r.boolean("hidden");
    r.real("discretionaryAmt");
    r.str("goodAfterTime");
    r.str("sharesAllocation");
    r.skip(3, "faGroup/faMethod/faPercentage");
    if (server_version < kFaProfileDesupport) {
        r.str("faProfile");
    }
    r.str("modelCode");
    r.str("goodTillDate");
    r.str("rule80A");
    r.optional_real("percentOffset");
    r.str("settlingFirm");
    r.integer("shortSaleSlot");
    r.str("designatedLocation");
    r.integer("exemptCode");
    r.integer("auctionStrategy");
    r.skip(5, "startingPrice..stockRangeUpper");
    r.optional_integer("displaySize");
    r.boolean("blockOrder");
    r.boolean("sweepToFill");
    r.boolean("allOrNone");
    r.optional_integer("minQty");
    r.integer("ocaType");
    r.skip(3, "eTradeOnly/firmQuoteOnly/nbboPriceCap");
    order.parent_id = r.integer("parentId");
    r.integer("triggerMethod");

    // Volatility and delta-neutral. TWS sends the literal "None" as the order type, which
    // counts as present: the eight delta-neutral fields follow.
    r.optional_real("volatility");
    r.optional_integer("volatilityType");
    // Kept in a variable because deltaNeutralAuxPrice, which is read in either case, stands
    // between this field and the ones it announces.
    const bool delta_neutral = !r.str("deltaNeutralOrderType").empty();
    r.optional_real("deltaNeutralAuxPrice");
    if (delta_neutral) {
        r.skip(8, "deltaNeutral");
    }
    r.boolean("continuousUpdate");
    r.optional_integer("referencePriceType");

    // Trailing, basis points, combos.
    r.skip(4, "trailStopPrice..basisPointsType");
    r.str("comboLegsDescrip");
    // A count of zero or less skips the loop. The ok() test ends it once the reader has failed, so
    // a huge count in a damaged message does not keep it spinning.
    const auto legs = r.integer("comboLegsCount");
    for (std::int64_t i = 0; i < legs && r.ok(); ++i) {
        r.skip(8, "comboLeg");
    }
    const auto leg_prices = r.integer("orderComboLegsCount");
    for (std::int64_t i = 0; i < leg_prices && r.ok(); ++i) {
        r.skip(1, "orderComboLegPrice");
    }
    const auto smart_params = r.integer("smartComboRoutingParamsCount");
    for (std::int64_t i = 0; i < smart_params && r.ok(); ++i) {
        r.skip(2, "smartComboRoutingParam");
    }

    // Scale, hedge, clearing, algo.
    r.optional_integer("scaleInitLevelSize");
    r.optional_integer("scaleSubsLevelSize");
    // The seven extra fields follow only an increment above zero; a missing increment and 0 both
    // mean that none were sent.
    const auto scale_increment = r.optional_real("scalePriceIncrement");
    if (scale_increment && *scale_increment > 0) {
        r.skip(7, "scaleParameters");
    }
    if (!r.str("hedgeType").empty()) {
        r.str("hedgeParam");
    }
    r.boolean("optOutSmartRouting");
    r.str("clearingAccount");
    r.str("clearingIntent");
    r.boolean("notHeld");
    if (r.boolean("deltaNeutralContractPresent")) {
        r.skip(3, "deltaNeutralContract");
    }
    // Even the parameter count is absent without a strategy. With a strategy and a count of 2,
    // five more fields are consumed: the count and two pairs.
    if (!r.str("algoStrategy").empty()) {
        const auto params = r.integer("algoParamsCount");
        for (std::int64_t i = 0; i < params && r.ok(); ++i) {
            r.skip(2, "algoParam");
        }
    }
    r.boolean("solicited");

    // Order state.
    r.boolean("whatIf");
    o.state.status = r.str("status");
    r.skip(9, "margins");
    o.state.commission = r.optional_real("commission");
    o.state.min_commission = r.optional_real("minCommission");
    o.state.max_commission = r.optional_real("maxCommission");
    o.state.commission_currency = r.str("commissionCurrency");
    o.state.warning_text = r.str("warningText");

    // Randomize, peg-to-benchmark, conditions, adjusted orders.
    r.boolean("randomizeSize");
    r.boolean("randomizePrice");
    // Relies on the order type stored near the start of the message, and accepts both spellings of
    // it.
    if (order.order_type == "PEG BENCH" || order.order_type == "PEGBENCH") {
        r.skip(5, "pegBench");
    }
    // For one price and one time condition this consumes 1 + 6 and 1 + 3 fields after the count,
    // then the two closing flags, which are absent when the count is 0.
    const auto conditions = r.integer("conditionsCount");
    for (std::int64_t i = 0; i < conditions && r.ok(); ++i) {
        skip_condition(r);
    }
    if (conditions > 0) {
        r.skip(2, "conditionsIgnoreRth/conditionsCancelOrder");
    }
    r.str("adjustedOrderType");
    r.skip(6, "triggerPrice..adjustableTrailingUnit");

    // Tail.
    r.skip(3, "softDollarTier");
    r.optional_real("cashQty");
    r.boolean("dontUseAutoPriceForHedge");
    r.boolean("isOmsContainer");
    r.boolean("discretionaryUpToLimitPrice");
    r.str("usePriceMgmtAlgo");
    r.optional_integer("duration");
    r.optional_integer("postToAts");
    r.boolean("autoCancelParent");
    if (server_version >= kPegBestPegMidOffsets) {
        r.skip(5, "minTradeQty..midOffsetAtHalf");
    }
    return o;
}

}  // namespace tws::detail
