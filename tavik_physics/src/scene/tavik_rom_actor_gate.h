#pragma once
// Whether this build creates reduced-order soft actors (the TAVIK_ENABLE_ROM_ACTORS option). The
// answer lives in a unit of its own, compiled alone, so that a program can link the engine with
// the other answer without building it twice.

namespace tavik::scene {

bool RomActorCreationEnabled();

}  // namespace tavik::scene
