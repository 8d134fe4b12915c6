#pragma once
// Rod centre lines as shapes of a context.
#include <tavik/error.h>
#include <tavik/export.h>
#include <tavik/model_data.h>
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

// A rod model through `nodes`: the polyline mesh, its element frame axes (`frameAxes`, else a
// discrete Bishop frame) and, as the visual mesh, a closed tube of `numCrossSectionSegments`-gon
// rings of `radius` around it (mid-element rings, plus end rings and caps when open), each vertex
// skinned with weight 1 to the element whose frame orients its ring. An empty record with the
// first error for too few nodes, a radius that is not positive and finite, fewer than 3 segments,
// or a polyline or frame axes the model checks refuse.
TAVIK_API ModelData GenerateTubularRodModelData(Span<const NdArray<float, 3>> nodes,
                                                Span<const NdArray<float, 3>> frameAxes, float radius,
                                                int numCrossSectionSegments, bool closed, Error& error);

}  // namespace experimental

}  // namespace tavik
