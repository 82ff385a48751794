#pragma once

// The simulator's seed file: a line-based description of the book.
//
//   # comment (also after an entry)
//   account DU1234567                       managed accounts, in the order TWS reports them
//   next-order-id 100                       first order id for a client with no orders yet
//   contract 265598 AAPL NASDAQ 201.94 APPLE INC
//                                           a stock: contract id, symbol, listing exchange,
//                                           last price, long name (rest of the line)
//   position DU1234567 AAPL -20 12.5        account, symbol, signed quantity, average cost
//   order DU1234567 7 BUY 100 AAPL LMT 150.25 GTC client=2001
//                                           account, order id, action, quantity, symbol,
//                                           type (MKT has no price), tif, owning client id
//                                           (default 0: entered in TWS), status=... optional
//   summary DU1234567 NetLiquidation 250.50 USD
//                                           account-summary value (currency optional)
//   pnl DU1234567 -123.45 2310.8 unset      fixed daily, unrealized, realized P&L
//
// A seed starts from the built-in stocks and no account; symbols a position names that the
// book does not know become stocks with fresh contract ids.

#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "sim/tws/book.hpp"

namespace sim::tws {

/// Builds the book a seed text describes, or the first error as "line N: ...".
tl::expected<Book, std::string> parse_seed(std::string_view text);

/// Reads and parses a seed file.
tl::expected<Book, std::string> load_seed(const std::string& path);

}  // namespace sim::tws
