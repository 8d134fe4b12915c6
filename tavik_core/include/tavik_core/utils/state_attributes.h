#pragma once
// Attributes of the product that mark what scene-state capture and restore handle: attached to
// a component or registry-context value type before its first field.
#include <typlex/attribute.h>

#include <cstdint>

namespace tavik::attribute {

// The component type's values belong to captured scene state; with a non-zero `requiredComponent`
// only while the storage of that component holds an entity.
class CaptureState : public Typlex::detail::AttributeKind<CaptureState> {
public:
    static constexpr const char* kTypeName = "tavik::attribute::CaptureState";
    static const Typlex::TypeInfo* GetTypeInfo();
    CaptureState() = default;
    explicit CaptureState(uint32_t requiredComponent_) : requiredComponent(requiredComponent_) {}

    uint32_t requiredComponent = 0;  // the registry's type id of a component, 0 for none; not reflected
};

// The registry-context value of the type belongs to captured scene state.
class CaptureStateCtx : public Typlex::detail::AttributeKind<CaptureStateCtx> {
public:
    static constexpr const char* kTypeName = "tavik::attribute::CaptureStateCtx";
    static const Typlex::TypeInfo* GetTypeInfo();
};

// The component holds a stage-start target: the second restore of a state pair leaves it alone.
class HasOldTarget : public Typlex::detail::AttributeKind<HasOldTarget> {
public:
    static constexpr const char* kTypeName = "tavik::attribute::HasOldTarget";
    static const Typlex::TypeInfo* GetTypeInfo();
};

// The component carries an adjoint: restores of a state pair and of back-propagation leave it alone.
class HasAdjoint : public Typlex::detail::AttributeKind<HasAdjoint> {
public:
    static constexpr const char* kTypeName = "tavik::attribute::HasAdjoint";
    static const Typlex::TypeInfo* GetTypeInfo();
};

}  // namespace tavik::attribute
