#include <tavik_core/geometry/geometry_utils.h>
#include <tavik_core/utils/reflection.h>

#include <typlex/declare.h>
#include <typlex/variant_type_info.h>

#include <cstddef>
#include <memory>

namespace tavik {

// the reflected fields read the corners as three floats at the start of each 16-byte slot
static_assert(offsetof(Aabb, min) == 0 && offsetof(Aabb, max) == 16 && sizeof(Aabb) == 32);
static_assert(sizeof(Sphere) == 16 && sizeof(Plane) == 16 && sizeof(MatrixTransformRT) == 64 && sizeof(Obb) == 80);

}  // namespace tavik

const Typlex::TypeInfo* TyplexTypeTraits<tavik::Aabb>::GetTypeInfo() {
    TX_IMPL_StructMaker(tavik::Aabb, "tavik::Aabb", true)
        TX_Field(min)
        TX_Field(max)
        // the fourth floats keep their 1 through a byte round trip
        TX_HiddenMember(minW)
        TX_HiddenMember(maxW)
TX_EndMemberStruct

TX_BeginMemberStruct(tavik::Sphere, "tavik::Sphere", true)
    TX_Field(center)
    TX_Attribute(Typlex::Attribute_Units("m"))
    TX_Field(radius)
    TX_Attribute(Typlex::Attribute_Units("m"))
TX_EndMemberStruct

TX_BeginMemberStruct(tavik::Plane, "tavik::Plane", true)
    TX_Field(normal)
    TX_Field(distance)
    TX_Attribute(Typlex::Attribute_Units("m"))
TX_EndMemberStruct

TX_BeginMemberStruct(tavik::MatrixTransformRT, "tavik::MatrixTransformRT", true)
    TX_Field(rotation)
    TX_Field(translation)
TX_EndMemberStruct

TX_BeginMemberStruct(tavik::Obb, "tavik::Obb", true)
    TX_Field(transform)
    TX_Field(halfExtents)
TX_EndMemberStruct

const Typlex::TypeInfo* TyplexTypeTraits<tavik::BoundingVolume>::GetTypeInfo() {
    static const Typlex::TypeInfo* s_typeInfo = [] {
        using Variant = tavik::BoundingVolume;
        auto info = std::make_unique<Typlex::StdVariantTypeInfo<tavik::Sphere, tavik::Aabb, tavik::Obb, tavik::Plane>>();
        info->innerTypes = {TyplexTypeTraits<tavik::Sphere>::GetTypeInfo(), TyplexTypeTraits<tavik::Aabb>::GetTypeInfo(),
                            TyplexTypeTraits<tavik::Obb>::GetTypeInfo(), TyplexTypeTraits<tavik::Plane>::GetTypeInfo()};
        Typlex::detail::InitVariantTypeInfo(*info, "std::variant", sizeof(Variant), alignof(Variant), true);
        Typlex::InitTypeInfoFunctionPointers<Variant>(*info);
        return info.release();
    }();
    return s_typeInfo;
}
