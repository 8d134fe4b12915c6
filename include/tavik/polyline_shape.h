#pragma once
// Rod centre lines as shapes of a context.
#include <tavik/error.h>
#include <tavik/export.h>
#include <tavik/nd_array.h>
#include <tavik/shape_handle.h>
#include <tavik/span.h>

namespace tavik {

class Context;

namespace experimental {

// A polyline shape through `nodes`, with one unit frame axis per element orthogonal to it (none:
// a discrete Bishop frame), open or closed. The polyline is corrected and validated first; an
// empty handle with the first error on failure.
TAVIK_API ShapeHandle CreatePolylineShape(Context* context, Span<const NdArray<float, 3>> nodes,
                                          Span<const NdArray<float, 3>> frameAxes, bool closed, Error& error);

}  // namespace experimental

}  // namespace tavik
