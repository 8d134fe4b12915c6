#pragma once
// What a message server tells a client that looks for servers on the network.
#include <tavik/dynamic_string.h>

#include <cstdint>

namespace Typlex {
class TypeInfo;
}

namespace tavik::net {

// "tavik::net::ServerInfo": the discovery answer, written as JSON.
struct ServerInfo {
    DynamicString label;
    DynamicString address;
    uint16_t port = 0;
    uint16_t numClients = 0;
    uint16_t maxClients = 0;
    uint64_t version = 0;  // protocol version

    static const Typlex::TypeInfo* GetTypeInfo();
};

}  // namespace tavik::net
