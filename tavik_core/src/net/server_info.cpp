/*
 * Declares to reflection the fields of ServerInfo, so code working from its type information sees
 * these.
 */
#include <tavik_core/net/server_info.h>
#include <tavik_core/utils/reflection.h>

#include <typlex/declare.h>

TX_BeginMemberStruct(tavik::net::ServerInfo, "tavik::net::ServerInfo", false)
    TX_Field(label)
    TX_Field(address)
    TX_Field(port)
    TX_Field(numClients)
    TX_Field(maxClients)
    TX_Field(version)
TX_EndMemberStruct
