// Frame splitting and message decoding of the TWS API client over arbitrary bytes. The first byte
// picks the server version (165..178) and the size of the chunks the rest is fed in, like reads
// from a socket.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tws/handshake.hpp"
#include "tws/messages.hpp"
#include "tws/version.hpp"
#include "tws/wire.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const int versions = tws::kMaxServerVersion - tws::kMinServerVersion + 1;
    const int server_version = tws::kMinServerVersion + data[0] % versions;
    const std::size_t chunk = 1 + data[0] / versions;
    const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);

    tws::FrameSplitter splitter(1 << 16);
    for (std::size_t at = 0; at < bytes.size(); at += chunk) {
        splitter.feed(bytes.substr(at, chunk));
        while (true) {
            const auto next = splitter.next();
            if (!next || !*next) {
                break;
            }
            const std::string& payload = **next;
            (void)tws::decode_server_hello(payload);
            (void)tws::peek_message_key(payload);
            (void)tws::decode_message(payload, server_version);
        }
    }
    return 0;
}
