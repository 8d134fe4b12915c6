#pragma once
// Type infos of the collider, boundary-element, subsampling and joint enumerations.
#include <tavik/actor_enums.h>
#include <typlex/declare.h>

TX_BeginEnum(tavik::ColliderType, "tavik::ColliderType")
    TX_EnumItem(None)
    TX_EnumItem(Auto)
    TX_EnumItem(Sphere)
    TX_EnumItem(Box)
    TX_EnumItem(Mesh)
    TX_EnumItem(Plane)
    TX_EnumItem(Sdf)
    TX_EnumItem(PointCloud)
TX_EndEnum

// `Default` is an item of its own, added last, so that the value 1 is still written "P1Q3".
TX_BeginEnum(tavik::ActorBoundaryElementType, "tavik::ActorBoundaryElementType")
    TX_EnumItem(P1Q1)
    TX_EnumItem(P1Q3)
    TX_EnumItem(P1Q6)
    TX_EnumItem(ExperimentalP1Q7)
    TX_EnumItem(ExperimentalP1Q12)
    TX_EnumItem(ExperimentalP1Q16)
    TX_EnumItem(Default)
TX_EndEnum

TX_BeginEnum(tavik::BoundarySubsamplingStrategy, "tavik::BoundarySubsamplingStrategy")
    TX_EnumItem(UniformProbability)
    TX_EnumItem(AreaProportional)
TX_EndEnum

TX_BeginEnum(tavik::ArticulatedJointType, "tavik::ArticulatedJointType")
    TX_EnumItem(Free)
    TX_EnumItem(Prismatic)
    TX_EnumItem(Revolute)
    TX_EnumItem(Spherical)
    TX_EnumItem(Hard)
    TX_EnumItem(Cycle)
    TX_EnumItem(Invalid)
TX_EndEnum
