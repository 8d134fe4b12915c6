#include <tavik/handle.h>

#include <typlex/declare.h>

// the derived handles add no fields: their forms are those of the base's value

TX_BeginMemberStruct(tavik::Handle, "tavik::Handle", true)
    TX_Field(value)
TX_EndMemberStruct

TX_BeginMemberStruct(tavik::SceneHandle, "tavik::SceneHandle", true)
    TX_Base(tavik::Handle)
TX_EndMemberStruct

TX_BeginMemberStruct(tavik::ActorHandle, "tavik::ActorHandle", true)
    TX_Base(tavik::Handle)
TX_EndMemberStruct
