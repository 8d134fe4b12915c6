#pragma once
// Engine headers that most units of the engine parse, precompiled after the core's.
#include <world/tavik_common_components.h>
#include <scene/tavik_context.h>
#include <ecs/tavik_ecs_register_component.h>
#include <world/tavik_entity_handles.h>
#include <world/tavik_scene_components.h>
#include <shape/tavik_shape.h>
#include <world/tavik_simulation.h>
