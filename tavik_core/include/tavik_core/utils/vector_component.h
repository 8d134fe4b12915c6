#pragma once
// Float column vectors of per-node state, tagged by what they mean (displacement or velocity of
// a layer) and, for components, by the time slice they hold.
#include <tavik/state_enums.h>
#include <tavik_core/linear_algebra/matrix_reflection.h>
#include <tavik_core/utils/no_copy.h>
#include <tavik_core/utils/state_attributes.h>
#include <tavik_core/utils/state_reflection.h>

#include <typlex/declare.h>

#include <cstdint>

namespace tavik {

// The float column vector of state records.
using VectorXf = Matrix<float, -1, 1, krylov::Direction::ColMajor, krylov::Ownership::Owner, 0>;

// Which copy of a deformable's nodal state a vector belongs to.
enum class DisplacementLayer : int32_t { Default = 0, Skinned = 1 };

// What the entries of a vector are.
enum class MatrixSemantics : int32_t {
    DisplacementVector = 0,
    PositionVector = 1,
    TangentSpaceVector = 2,
    CotangentSpaceVector = 3,
    NormalVector = 4,
    ReducedCoordinatesVector = 5,
    ReducedTangentSpaceVector = 6,
    ReducedCotangentSpaceVector = 7,
    ReducedModelJacobian = 8,
};

// Empty tags: their only content is the meaning their reflected names carry.
template <MatrixSemantics S>
struct MatrixMetadata {};
template <DisplacementLayer L>
struct DisplacementVectorMetadata : MatrixMetadata<MatrixSemantics::DisplacementVector> {};
template <DisplacementLayer L>
struct VelocityVectorMetadata : MatrixMetadata<MatrixSemantics::TangentSpaceVector> {};

// A vector value; copies are deep, on the source's allocator.
template <typename Scalar, typename Metadata>
struct VectorComponent {
    Matrix<Scalar, -1, 1, krylov::Direction::ColMajor, krylov::Ownership::Owner, 0> value;
};

// The same as a component: not copyable.
template <typename Scalar, typename Metadata>
struct CVectorComponent : VectorComponent<Scalar, Metadata>, NoCopy {};

// The vector of one time slice.
template <typename Scalar, typename Metadata, TimeStep S>
struct CTimeSlice : CVectorComponent<Scalar, Metadata> {};

}  // namespace tavik

TX_BeginEnum(tavik::DisplacementLayer, "tavik::DisplacementLayer")
    TX_EnumItem(Default)
    TX_EnumItem(Skinned)
TX_EndEnum

TX_BeginEnum(tavik::MatrixSemantics, "tavik::MatrixSemantics")
    TX_EnumItem(DisplacementVector)
    TX_EnumItem(PositionVector)
    TX_EnumItem(TangentSpaceVector)
    TX_EnumItem(CotangentSpaceVector)
    TX_EnumItem(NormalVector)
    TX_EnumItem(ReducedCoordinatesVector)
    TX_EnumItem(ReducedTangentSpaceVector)
    TX_EnumItem(ReducedCotangentSpaceVector)
    TX_EnumItem(ReducedModelJacobian)
TX_EndEnum

TX_BeginStructTemplate((tavik::MatrixSemantics S), (tavik::MatrixMetadata<S>), "tavik::MatrixMetadata",
                       (Typlex::TemplateValue<S>), true)
TX_EndStruct

TX_BeginStructTemplate((tavik::DisplacementLayer L), (tavik::DisplacementVectorMetadata<L>),
                       "tavik::DisplacementVectorMetadata", (Typlex::TemplateValue<L>), true)
    TX_Base(tavik::MatrixMetadata<tavik::MatrixSemantics::DisplacementVector>)
TX_EndStruct

TX_BeginStructTemplate((tavik::DisplacementLayer L), (tavik::VelocityVectorMetadata<L>),
                       "tavik::VelocityVectorMetadata", (Typlex::TemplateValue<L>), true)
    TX_Base(tavik::MatrixMetadata<tavik::MatrixSemantics::TangentSpaceVector>)
TX_EndStruct

TX_BeginStructTemplate((typename M), (tavik::VectorComponent<float, M>), "tavik::VectorComponent", (float, M), false)
    TX_Field(value)
TX_EndStruct

TX_BeginStructTemplate((typename M), (tavik::CVectorComponent<float, M>), "tavik::CVectorComponent", (float, M), false)
    using TX_BaseType = tavik::VectorComponent<float, M>;
    TX_Base(TX_BaseType)
TX_EndStruct

TX_BeginStructTemplate((typename M, tavik::TimeStep S), (tavik::CTimeSlice<float, M, S>), "tavik::CTimeSlice",
                       (float, M, Typlex::TemplateValue<S>), false)
    if constexpr (S == tavik::TimeStep::Current) TX_Attribute(tavik::attribute::CaptureState())
    using TX_BaseType = tavik::CVectorComponent<float, M>;
    TX_Base(TX_BaseType)
TX_EndStruct
