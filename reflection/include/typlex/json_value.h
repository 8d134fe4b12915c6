#pragma once
// picojson as the reflection library uses it: 64-bit integers kept apart from doubles. Include
// picojson only through this header so that every user agrees on that mode.
#ifndef PICOJSON_USE_INT64
#define PICOJSON_USE_INT64
#endif
#include <picojson.h>

static_assert(picojson::int64_type != picojson::number_type, "picojson must be built with PICOJSON_USE_INT64");
