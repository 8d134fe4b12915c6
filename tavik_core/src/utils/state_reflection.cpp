#include <tavik_core/utils/reflection.h>
#include <tavik_core/utils/state_reflection.h>

const Typlex::TypeInfo* TyplexTypeTraits<tavik::TransformRT>::GetTypeInfo() {
    TX_IMPL_StructMaker(tavik::TransformRT, "tavik::TransformRT", true)
        TX_Field(rotation)
        TX_Field(translation)
TX_EndMemberStruct
