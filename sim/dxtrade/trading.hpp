#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "book.hpp"

// The trading endpoints of the simulated platform, without I/O: each request changes the book
// and answers with a status, a body and the push envelopes its effects produce.

namespace dxtrade_sim {

struct ApiRequest {
    std::string method;  ///< "GET", "POST", "PUT" or "DELETE"
    std::string path;
    std::map<std::string, std::string> query;  ///< decoded
    std::string body;
    std::string account;  ///< the session's current account
    std::int64_t now_ms = 0;
};

struct ApiReply {
    int status = 200;
    std::string body;
    /// Envelopes (not framed) for the session's push channels, in order.
    std::vector<std::string> pushes;
};

class Desk {
  public:
    /// `forced_statuses`: API path -> status that path answers with, whatever the request.
    Desk(Book& book, std::map<std::string, int> forced_statuses);

    /// The answer of a trading endpoint, or nothing when `request` names none.
    std::optional<ApiReply> handle(const ApiRequest& request);

  private:
    struct Locate {
        std::string account;
        Json update;  ///< the latest short-locate body
    };

    ApiReply place_order(const ApiRequest& request);
    ApiReply prospective_metrics(const ApiRequest& request);
    ApiReply cancel_order(const ApiRequest& request);
    ApiReply close_position(const ApiRequest& request);
    ApiReply suggest(const ApiRequest& request) const;
    ApiReply instrument_info(const ApiRequest& request) const;
    ApiReply subscribe_instruments(const ApiRequest& request) const;
    ApiReply subscribe_market_data(const ApiRequest& request) const;
    ApiReply order_history(const ApiRequest& request) const;
    ApiReply issue_locate(const ApiRequest& request);
    ApiReply decide_locate(const ApiRequest& request, const std::string& status);

    /// Fills `order` at `price`, nets it into the account's positions and refreshes the metrics.
    void fill(Json& order, double price, std::int64_t now_ms);
    void refresh_metrics(const std::string& account);
    /// ORDERS with the working orders of `account` and `changed` (orders that just left them).
    std::string orders_update(const std::string& account, const Json& changed) const;
    void remember(const Json& order);

    Book& book_;
    std::map<std::string, int> forced_statuses_;
    std::map<std::int64_t, Json> all_orders_;  ///< every order ever seen, by orderId
    std::map<std::string, Locate> locates_;
    std::int64_t next_order_id_ = 48300001;
    std::int64_t next_position_code_ = 500000001;
    int next_locate_ = 1;
};

}  // namespace dxtrade_sim
