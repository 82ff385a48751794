/*
 * Builds a broker session as one chain in which each step needs what the step before it left.
 * Cookies gathered in one jar by the page, login and switch answers feed the requests and
 * handshakes that follow, and the CSRF token from the page is kept for the switch and the handle.
 * A failed step returns its error at once, so the agent, jar and channel reach the caller together
 * or not at all.
 */
#include "dxtrade/connect.hpp"

#include <thread>

#include "dxtrade/auth.hpp"
#include "dxtrade/handle.hpp"
#include "dxtrade/http_agent.hpp"
#include "dxtrade/ws.hpp"
#include "quenda/dxtrade/connect.hpp"

namespace quenda::dxtrade {

Result<BrokerSession> connect_with(const Config& config, const Credentials& credentials) {
    auto agent = std::make_unique<HttpAgent>();
    const std::string base_url = trim_base_url(config.broker.base_url);
    const bool allow_live = config.account.allow_live;
    const std::optional<std::string>& configured_account = config.account.id;
    CookieJar jar;

    // The page comes first because its cookies must go out with the login, and its text holds the
    // CSRF token.
    auto page = expect_success(agent->send(page_request(base_url)));
    if (!page) {
        return fail(page.error());
    }
    jar.merge_from_response(*page);
    auto page_text = read_text(*page);
    if (!page_text) {
        return fail(page_text.error());
    }
    const std::string csrf_token = extract_csrf_token(*page_text);

    auto login = expect_success(agent->send(login_request(
        base_url, credentials.username, credentials.password, jar.to_header_string())));
    if (!login) {
        return fail(login.error());
    }
    jar.merge_from_response(*login);
    auto login_answer = read_json(*login);
    if (!login_answer) {
        return fail(login_answer.error());
    }
    // An HTTP success status is not enough: the login can still be refused in the JSON body.
    if (auto accepted = check_login_answer(*login_answer); !accepted) {
        return fail(accepted.error());
    }

    auto session = handshake(base_url, jar.to_header_string());
    if (!session) {
        return fail(session.error());
    }

    // A configured account wins over the one in the snapshot. With neither, no switch is sent and
    // `switched` stays false.
    const std::optional<std::string> target =
        configured_account ? configured_account : session->state.current_account_id();
    bool switched = false;
    if (target) {
        const auto& current = session->state.current_account();
        // With "A" current and "B" wanted the channel is reopened; with "A" and "A" the switch is
        // still sent but the first channel stays.
        const bool reopen = !current || current->id != *target;
        auto accepted = auth::switch_account(*agent, base_url, csrf_token, *target, jar);
        if (!accepted) {
            return fail(accepted.error());
        }
        switched = *accepted;
        std::this_thread::sleep_for(kSwitchWait);
        if (reopen) {
            session->channel.socket->close();
            auto reopened = handshake(base_url, jar.to_header_string());
            if (!reopened) {
                return fail(reopened.error());
            }
            // The new snapshot replaces the old one, so the guard below judges the account the
            // server is on now.
            session = std::move(reopened);
        }
    }

    if (!allow_live) {
        const auto& current = session->state.current_account();
        if (!current) {
            return fail(Error::live_account_guard("unknown", std::nullopt));
        }
        // A missing `paperMoney` differs from true as well, so an account of unknown kind is
        // refused like a live one.
        if (current->paperMoney != true) {
            return fail(Error::live_account_guard(current->id, current->paperMoney));
        }
    }

    // After a refused switch the server stays on its current account, the one the guard checked:
    // orders must name that one, never the refused target.
    auto handle = std::make_shared<DxTradeHandle>(
        std::move(agent), base_url, csrf_token, session->tracking_id, std::move(jar),
        switched ? target : session->state.current_account_id());
    return BrokerSession{std::move(session->state), std::move(handle),
                         std::make_unique<DxTradeStreamer>(std::move(session->channel))};
}

Result<BrokerSession> connect(const Config& config) {
    auto credentials = load_credentials();
    if (!credentials) {
        return fail(credentials.error());
    }
    return connect_with(config, *credentials);
}

}  // namespace quenda::dxtrade
