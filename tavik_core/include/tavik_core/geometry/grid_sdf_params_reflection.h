#pragma once
// Type info of the grid resolution modes; GridSdfParams answers through its own getter.
#include <tavik/grid_sdf_params.h>
#include <tavik_core/utils/reflection.h>
#include <typlex/declare.h>

TX_BeginEnum(tavik::GridSdfResolutionMode, "tavik::GridSdfResolutionMode")
    TX_EnumItem(LargestAxis)
    TX_EnumItem(SmallestAxis)
    TX_EnumItem(MeanAxis)
    TX_EnumItem(LargestEdge)
    TX_EnumItem(SmallestEdge)
    TX_EnumItem(MeanEdge)
    TX_EnumItem(Explicit)
TX_EndEnum
