#pragma once
// The target value of a constraint at one time slice: a scalar, a point, a rotation or a frame.
#include <tavik/nd_array.h>
#include <tavik/quaternion.h>
#include <tavik/state_enums.h>
#include <tavik_core/utils/no_copy.h>
#include <tavik_core/utils/reflection.h>
#include <tavik_core/utils/state_attributes.h>
#include <tavik_core/utils/state_reflection.h>

#include <typlex/declare.h>

namespace tavik {

// Zero, the origin, the identity rotation or the identity transform by default; the stage-start
// target stays in place on the second restore of a state pair.
template <typename V, TimeStep S>
struct CConstraintTarget : NoCopy {
    V value{};
};

}  // namespace tavik

TX_BeginStructTemplate((typename V, tavik::TimeStep S), (tavik::CConstraintTarget<V, S>), "tavik::CConstraintTarget",
                       (V, Typlex::TemplateValue<S>), true)
    static_assert(sizeof(TX_Type) == sizeof(V) && alignof(TX_Type) == alignof(V), "a target is its value");
    TX_Attribute(tavik::attribute::CaptureState())
    if constexpr (S == tavik::TimeStep::StageStart) TX_Attribute(tavik::attribute::HasOldTarget())
    TX_Field(value)
TX_EndStruct
