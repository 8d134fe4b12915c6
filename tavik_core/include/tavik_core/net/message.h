#pragma once
// Base classes of the messages that travel between a message server and its clients. A message
// names its most derived type at run time; on the wire it is that type's id and byte form.
#include <typlex/declare.h>

#include <cstdint>

namespace tavik::net {

// "tavik::net::Message": no fields.
class Message : public Typlex::BaseObject {
public:
    TX_BaseObjectMembers()
};

// "tavik::net::RequestMessage": requestId, chosen by the client to pair replies with requests.
class RequestMessage : public Message {
public:
    TX_BaseObjectMembers()

    uint64_t requestId = 0;
};

// "tavik::net::ReplyMessage": requestId of the request answered, 0 when nobody asked.
class ReplyMessage : public Message {
public:
    TX_BaseObjectMembers()

    uint64_t requestId = 0;
};

}  // namespace tavik::net
