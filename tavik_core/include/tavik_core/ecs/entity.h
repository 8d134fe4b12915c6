#pragma once
// Entities of the scene registry: 32 bits, a 20-bit index under a 12-bit version. The index
// 0xFFFFF is the null entity; the version 0xFFF is never handed out (it marks an empty slot).
#include <cstdint>

namespace tavik::entt {

// Identifier of a type within one process (see type_info.h).
using id_type = std::uint32_t;

// An entity handle; compare with `null` to test for the null entity.
enum class entity : std::uint32_t {};

// Bit layout of an entity.
struct entity_traits {
    static constexpr std::uint32_t entity_mask = 0xFFFFF;  // index bits
    static constexpr std::uint32_t version_mask = 0xFFF;   // version bits, after the shift
    static constexpr int entity_shift = 20;
    static constexpr std::uint32_t null_value = 0xFFFFFFFF;  // null index with the reserved version

    // All 32 bits of `e`.
    static constexpr std::uint32_t to_integral(entity e) noexcept { return static_cast<std::uint32_t>(e); }
    // The index of `e` (low 20 bits).
    static constexpr std::uint32_t to_entity(entity e) noexcept { return to_integral(e) & entity_mask; }
    // The version of `e` (high 12 bits).
    static constexpr std::uint32_t to_version(entity e) noexcept { return to_integral(e) >> entity_shift; }
    // The entity of `index` (< 2^20) and `version` (< 2^12).
    static constexpr entity construct(std::uint32_t index, std::uint32_t version) noexcept {
        return entity{(index & entity_mask) | ((version & version_mask) << entity_shift)};
    }
    // The version that follows `version`; the reserved value 0xFFF is skipped by wrapping to 0.
    static constexpr std::uint32_t next_version(std::uint32_t version) noexcept {
        const std::uint32_t next = (version + 1) & version_mask;
        return next == version_mask ? 0 : next;
    }
};

// All 32 bits of `e`.
constexpr std::uint32_t to_integral(entity e) noexcept { return entity_traits::to_integral(e); }
// The index of `e`.
constexpr std::uint32_t to_entity(entity e) noexcept { return entity_traits::to_entity(e); }
// The version of `e`.
constexpr std::uint32_t to_version(entity e) noexcept { return entity_traits::to_version(e); }

// The null entity: every entity whose index is 0xFFFFF compares equal to it.
struct null_t {
    constexpr operator entity() const noexcept { return entity{entity_traits::null_value}; }
    friend constexpr bool operator==(null_t, null_t) noexcept { return true; }
    friend constexpr bool operator==(null_t, entity e) noexcept {
        return to_entity(e) == entity_traits::entity_mask;
    }
};

inline constexpr null_t null{};

}  // namespace tavik::entt
