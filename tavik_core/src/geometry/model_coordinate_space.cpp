/*
 * Converts a mesh, or a whole model, from one coordinate space to another. Both overloads validate
 * the two spaces first and return at once when an error is set or the spaces already agree. The
 * mesh overload moves its points in place and then reverses the winding if handedness changes. The
 * model overload repackages the same converter as a ScaledTransform and leaves the work to
 * BakeScaledTransform.
 */
#include <tavik_core/geometry/model_utils.h>
#include <tavik_core/linear_algebra/matrix_operations.h>
#include <tavik_core/utils/coordinate_space_converter_inl.h>
#include <tavik_core/utils/parallel_for.h>

#include "model_bake.h"

#include <limits>

namespace tavik::model {

namespace {

// Validates both spaces; true when there is something to convert.
bool NeedsConversion(const CoordinateSpace& from, const CoordinateSpace& to, Error& error) {
    if (!error.IsOK()) return false;
    from.Validate(error);
    to.Validate(error);
    return error.IsOK() && !(from.axes == to.axes && from.unitsPerMeter == to.unitsPerMeter);
}

}  // namespace

void BakeCoordinateSpaceTransform(MeshData& mesh, const CoordinateSpace& from, const CoordinateSpace& to, Error& error) {
    if (!NeedsConversion(from, to, error)) return;
    const CoordinateSpaceConverter converter(from, to);
    if (mesh.coordinates.size() % 3 != 0) {
        error.SetFirstError("Coordinates array size must be a multiple of three.", __FILE__, __LINE__);
        return;
    }
    // the winding flip comes last; what it would refuse is refused before the points move
    if (converter.flipsHandedness) CheckWinding(mesh, error);
    if (!error.IsOK()) return;
    Span<NdArray<float, 3>> points = AsTuples<3>(Span<float>(mesh.coordinates));
    const NdArray<float, 4, 4>& M = converter.transform;
    ParallelForRange("TransformPoints", 0, int(points.size()), 8192, std::numeric_limits<int>::max(), [&](int first, int last) {
        for (int i = first; i < last; ++i) {
            // Taken by value because each row of the product needs all three old components; a
            // reference would feed the new x into rows 1 and 2.
            const NdArray<float, 3> p = points[size_t(i)];
            for (int r = 0; r < 3; ++r) points[size_t(i)][r] = M[r][0] * p[0] + M[r][1] * p[1] + M[r][2] * p[2] + M[r][3];
        }
    });
    if (converter.flipsHandedness) FlipWindingOrder(mesh, error);
}

void BakeCoordinateSpaceTransform(ModelData& model, const CoordinateSpace& from, const CoordinateSpace& to, Error& error) {
    if (!NeedsConversion(from, to, error)) return;
    const CoordinateSpaceConverter converter(from, to);
    const float sign = converter.flipsHandedness ? -1.0f : 1.0f;
    // a mirror becomes a negative first scale over a proper rotation
    NdArray<float, 3, 3> proper = converter.rotation;
    // Negating column 0 gives a proper rotation, and the negative first scale cancels it, so the
    // product is unchanged. For the mirror diag(-1, 1, 1) with scale 2, proper is the identity and
    // the scale is (-2, 2, 2).
    for (int i = 0; i < 3; ++i) proper[i][0] *= sign;
    NdArray<float, 3, 4> signedRotation{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) signedRotation[i][j] = converter.rotation[i][j];
    const ScaledTransform T({sign * converter.scale, converter.scale, converter.scale}, details::RotationMatrixToQuaternion(proper),
                            signedRotation, converter.transform);
    BakeScaledTransform(model, T, error);
}

}  // namespace tavik::model
