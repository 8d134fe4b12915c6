#pragma once
// The actor parameter records answer through their own getters; this header brings the type
// infos of their enumerations, fixed arrays and optional fields.
#include <world/actor_enums_reflection.h>
#include <tavik/actor_params.h>
#include <tavik_core/utils/reflection.h>
#include <typlex/optional_type_info.h>
