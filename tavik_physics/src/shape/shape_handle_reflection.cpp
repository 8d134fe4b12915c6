#include <tavik/shape_handle.h>
#include <typlex/declare.h>

// only the id travels; the token belongs to the process that holds the shape
TX_BeginMemberStruct(tavik::ShapeHandle, "tavik::ShapeHandle", false)
    TX_Base(tavik::Handle)
TX_EndMemberStruct
