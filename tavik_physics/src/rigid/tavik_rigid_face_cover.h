#pragma once
// The cover samples of a large flat face. A face's own samples (its triangles' quadrature points,
// its corners and inner samples) are few and far apart on a large face: a 2 m plank laid across
// two static blocks 0.2 m wide had none over them, and since a static body samples nothing, it
// fell through them. Where the face's samples leave a point of it farther than the spacing from
// every one, a lattice of points spread over the whole face finds contact there.
#include <tavik/span.h>

#include <array>
#include <vector>

namespace tavik::rigid {

struct PlanarPoint {
    double x = 0, y = 0;
};

// The lattice's cells are no wider than this (m) on a face of up to kFaceCoverCells of them (0.16
// square metres), so that a support at least this wide meets a sample wherever it lies under the
// face; a larger face's cells grow with it, to about a kFaceCoverCells-th of its area each (12.5 cm
// on a 1 m square, 11 cm on a 2 x 0.4 m plank), which bounds what each body holds and copies.
inline constexpr double kFaceCoverSpacing = 0.05;
inline constexpr int kFaceCoverCells = 64;

struct FaceCover {
    std::vector<PlanarPoint> points;
    // shares of the face's area, summing to 1, that carry the face's centroid
    std::vector<double> weights;
};

// The cover of the flat face made of `triangles`, in its plane with the face's centroid at the
// origin, beside its own `samples` in the same plane: the centres of a lattice of cells along the
// face's longest hull edge that lie on the face, weighted evenly and tilted linearly so that they
// carry its centroid. Empty when every cell centre on the face lies within a cell of a sample.
FaceCover CoverFace(Span<const std::array<PlanarPoint, 3>> triangles, Span<const PlanarPoint> samples);

}  // namespace tavik::rigid
