/*
 * Registers the message base and its request and reply kinds with reflection; the latter two add
 * `requestId` to the base.
 */
#include <tavik_core/net/message.h>

TX_BeginMemberStruct(tavik::net::Message, "tavik::net::Message", false)
TX_EndMemberStruct

TX_BeginMemberStruct(tavik::net::RequestMessage, "tavik::net::RequestMessage", false)
    TX_Base(tavik::net::Message)
    TX_Field(requestId)
TX_EndMemberStruct

TX_BeginMemberStruct(tavik::net::ReplyMessage, "tavik::net::ReplyMessage", false)
    TX_Base(tavik::net::Message)
    TX_Field(requestId)
TX_EndMemberStruct
