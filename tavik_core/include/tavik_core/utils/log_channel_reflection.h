#pragma once
// Type info of the log channels: "tavik::LogChannel" over int32 with the items Verbose, Info,
// Warning and Error; construct stores 0 (Verbose).
#include <tavik/log_channel.h>

#include <typlex/declare.h>

TX_BeginEnum(tavik::LogChannel, "tavik::LogChannel")
    TX_EnumItem(Verbose)
    TX_EnumItem(Info)
    TX_EnumItem(Warning)
    TX_EnumItem(Error)
TX_EndEnum
