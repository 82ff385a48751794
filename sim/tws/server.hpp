#pragma once

// The TWS-like gateway on loopback: accepts any number of clients on 127.0.0.1 and runs their
// sessions against one shared book on its own I/O thread.

#include <cstddef>
#include <memory>
#include <string>

#include <tl/expected.hpp>

#include "sim/tws/book.hpp"
#include "sim/tws/exchange.hpp"

namespace sim::tws {

class Server {
  public:
    Server(Book book, Options options);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    /// Listens on 127.0.0.1:`port` (0 picks a free port) and starts serving on a thread of its
    /// own. Returns the port, or why it could not listen.
    tl::expected<unsigned short, std::string> start(unsigned short port = 0);

    /// Market-data requests being served over all connections; may be asked from any thread.
    std::size_t market_data_lines() const;

    /// Closes every connection and stops serving; also done by the destructor.
    void stop();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace sim::tws
