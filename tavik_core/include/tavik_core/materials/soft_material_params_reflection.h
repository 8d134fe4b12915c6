#pragma once
// Type infos of the soft material enumerations; the material records answer through their own
// getters. The model-file layer reads both enumerations by item name through these.
#include <tavik/soft_material_params.h>
#include <tavik_core/utils/reflection.h>
#include <typlex/declare.h>

TX_BeginEnum(tavik::SoftMaterialType, "tavik::SoftMaterialType")
    TX_EnumItem(NeoHookean)
    TX_Attribute(Typlex::Attribute_PreviouslyKnownAs("StableNeoHookean"))
    TX_EnumItem(StVenantKirchhoff)
    TX_EnumItem(LinearElastic)
    TX_EnumItem(ActiveNeoHookean)
    TX_Attribute(Typlex::Attribute_PreviouslyKnownAs("ActiveStableNeoHookean"))
    TX_EnumItem(ActiveShapeTargetingArap)
    TX_EnumItem(Arap)
TX_EndEnum

TX_BeginEnum(tavik::MaterialPsdStrategy, "tavik::MaterialPsdStrategy")
    TX_EnumItem(MaterialDefault)
    TX_EnumItem(None)
    TX_EnumItem(Projection)
    TX_EnumItem(Fast)
    TX_EnumItem(AbsEigenProjection)
    TX_EnumItem(PerTermProjection)
TX_EndEnum
