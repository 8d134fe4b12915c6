/*
 * Answers from TAVIK_ENABLE_ROM_ACTORS: undefined or 0 gives false, nonzero gives true.
 */
#include <scene/tavik_rom_actor_gate.h>

namespace tavik::scene {

bool RomActorCreationEnabled() {
#if defined(TAVIK_ENABLE_ROM_ACTORS) && TAVIK_ENABLE_ROM_ACTORS
    return true;
#else
    return false;
#endif
}

}  // namespace tavik::scene
