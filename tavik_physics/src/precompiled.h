#pragma once
// Engine headers that most units of the engine parse, precompiled after the core's.
#include <tavik_common_components.h>
#include <tavik_context.h>
#include <tavik_ecs_register_component.h>
#include <tavik_entity_handles.h>
#include <tavik_scene_components.h>
#include <tavik_shape.h>
#include <tavik_simulation.h>
