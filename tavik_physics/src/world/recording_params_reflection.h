#pragma once
// Reflection of the public recording settings.
#include <tavik/recording_params.h>

namespace Typlex {
class TypeInfo;
}

template <typename T>
struct TyplexTypeTraits;

// "tavik::RecordingParams": the nine flags in declaration order.
template <>
struct TyplexTypeTraits<tavik::RecordingParams> {
    static const Typlex::TypeInfo* GetTypeInfo();
};
