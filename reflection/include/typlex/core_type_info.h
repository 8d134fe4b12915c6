#pragma once
// The reflected CoreType enumeration, "Typlex::CoreType" over int32; the schema writes every
// type's kind through it.
#include <typlex/declare.h>

TX_BeginEnum(Typlex::CoreType, "Typlex::CoreType")
    TX_EnumItem(X_Invalid)
    TX_EnumItem(CT_string)
    TX_EnumItem(CT_bool)
    TX_EnumItem(CT_uint8)
    TX_EnumItem(CT_int8)
    TX_EnumItem(CT_uint16)
    TX_EnumItem(CT_int16)
    TX_EnumItem(CT_uint32)
    TX_EnumItem(CT_int32)
    TX_EnumItem(CT_uint64)
    TX_EnumItem(CT_int64)
    TX_EnumItem(CT_float)
    TX_EnumItem(CT_double)
    TX_EnumItem(CT_enum)
    TX_EnumItem(CT_array)
    TX_EnumItem(CT_matrix)
    TX_EnumItem(CT_struct)
    TX_EnumItem(CT_field)
    TX_EnumItem(CT_map)
    TX_EnumItem(CT_optional)
    TX_EnumItem(CT_variant)
    TX_EnumItem(CT_other)
    TX_EnumItem(X_Count)
TX_EndEnum
