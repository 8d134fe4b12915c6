/*
 * Bakes a scale, rotation and translation into a model's own data, so box, sphere, plane, meshes,
 * element frame axes and distance grid end up moved without carrying a separate transform.
 * BakeScaledTransform validates the parameters, then has CheckBake look for refusals while the
 * model is still untouched, and then updates the parts that are present. Points go through the
 * full matrix, directions through a signed rotation without translation. The grid keeps its
 * samples and changes only its placement. Mirroring scales finish by flipping mesh winding.
 * BakeSdf builds such a grid from the model's mesh.
 */
#include <tavik_core/geometry/grid_sdf_seam.h>
#include <tavik_core/geometry/model_utils.h>
#include <tavik_core/geometry/tetrahedral_mesh.h>
#include <tavik_core/linear_algebra/matrix_operations.h>
#include <tavik_core/utils/float_bounds.h>
#include <tavik_core/utils/log.h>
#include <tavik_core/utils/parallel_for.h>
#include <tavik_core/utils/quaternion_ops.h>

#include "model_bake.h"
#include "model_math.h"
#include <tavik_core/geometry/vec3.h>

#include <cmath>
#include <limits>

namespace tavik::model {

using V3 = NdArray<float, 3>;

namespace {

// a ≈ b: |a - b| <= max(1e-6, 1e-6 max(|a|, |b|))
bool Near(float a, float b) { return std::fabs(a - b) <= std::max(1e-6f, 1e-6f * std::max(std::fabs(a), std::fabs(b))); }

// Accepts mirrored scales such as (2, -2, 2), within the tolerance of Near. The x > 0 test rejects
// (0, 0, 0), whose components would otherwise match each other.
bool UniformInMagnitude(const V3& s) {
    const float x = std::fabs(s[0]);
    return x > 0 && Near(x, std::fabs(s[1])) && Near(x, std::fabs(s[2]));
}

// Unlike UniformInMagnitude this also turns away mirrors: (2, 2, 2) passes, (-2, 2, 2) does not.
bool UniformlyPositive(const V3& s) { return s[0] > 0 && Near(s[0], s[1]) && Near(s[0], s[2]); }

// No tolerance here: callers that pass this test use |s[0]| for all three axes or drop the scale
// altogether, which is exact only when the magnitudes are identical. A nearly uniform scale takes
// their general branch instead.
bool ExactlyUniformInMagnitude(const V3& s) {
    return std::fabs(s[1]) == std::fabs(s[0]) && std::fabs(s[2]) == std::fabs(s[0]);
}

// the 3 x 3 block of M times v
template <size_t C>
V3 Apply(const NdArray<float, 3, C>& M, const V3& v) {
    // Columns past the third are ignored, so a translation stored there would not be added. That
    // is what directions need; points go through ScaledTransform::Apply.
    return {M[0][0] * v[0] + M[0][1] * v[1] + M[0][2] * v[2], M[1][0] * v[0] + M[1][1] * v[1] + M[1][2] * v[2],
            M[2][0] * v[0] + M[2][1] * v[1] + M[2][2] * v[2]};
}

// Returns A times B, so on a vector B acts first and A second. The order matters once a rotation
// meets a mirror or a non-uniform scale.
NdArray<float, 3, 3> Multiply(const NdArray<float, 3, 3>& A, const NdArray<float, 3, 3>& B) {
    NdArray<float, 3, 3> C{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) C[i][j] = A[i][0] * B[0][j] + A[i][1] * B[1][j] + A[i][2] * B[2][j];
    return C;
}

// Cofactor expansion along the first row. ScaleAndRotation uses only the sign, to tell whether a
// matrix mirrors.
float Determinant(const NdArray<float, 3, 3>& A) {
    return A[0][0] * (A[1][1] * A[2][2] - A[1][2] * A[2][1]) - A[0][1] * (A[1][0] * A[2][2] - A[1][2] * A[2][0]) +
           A[0][2] * (A[1][0] * A[2][1] - A[1][1] * A[2][0]);
}

// Splits A into signed column lengths (the first negated when det A < 0) and the rotation of its
// columns divided by them.
std::pair<V3, Quaternion> ScaleAndRotation(const NdArray<float, 3, 3>& A) {
    using detail::kTiny;
    V3 lengths;
    for (int j = 0; j < 3; ++j) lengths[j] = std::sqrt(A[0][j] * A[0][j] + A[1][j] * A[1][j] + A[2][j] * A[2][j]);
    // A quaternion cannot hold a reflection, so the mirror moves into the first length, and
    // dividing by it flips that column. For diag(2, 3, -4) the determinant is -24, the lengths
    // become (-2, 3, 4) and R is about diag(-1, 1, -1), a proper half turn about y.
    if (Determinant(A) < 0) lengths[0] = -lengths[0];
    NdArray<float, 3, 3> R;
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i) R[i][j] = A[i][j] / (lengths[j] + kTiny);
    return {lengths, details::RotationMatrixToQuaternion(R)};
}

// q / (|q| + tiny)
Quaternion DivideByLength(const Quaternion& q) {
    using detail::kTiny;
    const float d = detail::Length(q) + kTiny;
    return {q.x / d, q.y / d, q.z / d, q.w / d};
}

// Scales column j by s[j], which gives R times diag(s): the scale acts first along the unrotated
// axes, then the rotation.
NdArray<float, 3, 3> ScaledRotation(const Quaternion& q, const V3& s) {
    NdArray<float, 3, 3> A = detail::RotationMatrix(q);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) A[i][j] *= s[j];
    return A;
}

// The coordinate count must be a multiple of three, which CheckBake has confirmed by now. Each
// index range writes only its own points, so ranges can run side by side without locks.
void TransformPoints(DynamicArray<float>& coordinates, const ScaledTransform& T) {
    Span<V3> points = AsTuples<3>(Span<float>(coordinates));
    ParallelForRange("TransformPoints", 0, int(points.size()), 8192, std::numeric_limits<int>::max(),
                     [&](int first, int last) {
                         for (int i = first; i < last; ++i) points[size_t(i)] = T.Apply(points[size_t(i)]);
                     });
}

}  // namespace

void CheckWinding(const MeshData& mesh, Error& error) {
    const int32_t k = mesh.nodesPerElement;
    // This has to come before the remainder below, which would divide by zero for an element size
    // of 0.
    if (k < 2 || k > 4) {
        error.SetFirstError("Mesh element size must be 2 for a polyline mesh, 3 for triangle mesh, or 4 for tetrahedral mesh.", __FILE__, __LINE__);
        return;
    }
    if (static_cast<int32_t>(mesh.connectivity.size()) % k != 0)
        error.SetFirstError("Invalid mesh connectivity. Must be a multiple of the element size.", __FILE__, __LINE__);
}

namespace {

// Expects elementFrameAxes to be set, as the caller checks. Returns true when the bake must stop,
// including when an error was already recorded before the call.
bool HasElementFrameAxesProblem(const ModelData& model, Error& error) {
    const DynamicArray<float>& axes = *model.elementFrameAxes;
    if (!model.mesh) error.SetFirstError("Model has element frame axes but no simulation mesh.", __FILE__, __LINE__);
    // Leaves before model.mesh is dereferenced when there is no mesh.
    if (!error.IsOK()) return true;
    const MeshData& mesh = *model.mesh;
    if (mesh.nodesPerElement != 2)
        error.SetFirstError("Element frame axes can only be transformed for polyline meshes.", __FILE__, __LINE__);
    const int64_t n = static_cast<int64_t>(mesh.coordinates.size() / 3);
    // A polyline is closed when it has as many segments as nodes. With 5 nodes, 10 connectivity
    // entries mean 5 elements and 15 axis values; 8 entries mean an open chain with 4 elements and
    // 12 values. Empty connectivity counts as open, and a mesh without nodes gives -1 elements, so
    // no axes size is accepted for it.
    const bool closed = !mesh.connectivity.empty() && static_cast<int64_t>(mesh.connectivity.size()) == 2 * n;
    const int64_t elements = closed ? n : n - 1;
    if (static_cast<int64_t>(axes.size()) != 3 * elements)
        error.SetFirstError("Element frame axes array size is incorrect. Expected 3 values per element.", __FILE__, __LINE__);
    if (!AllFinite(axes)) error.SetFirstError("Element frame axes must be finite.", __FILE__, __LINE__);
    return !error.IsOK();
}

// Every refusal of a bake, in the order the bake meets them, before anything changes.
void CheckBake(const ModelData& model, const ScaledTransform& T, Error& error) {
    const V3& s = T.scale;
    // The per-element angles are not rewritten by the bake, so when either array is filled, a
    // mirrored or non-uniform scale is refused. A uniform positive scale is let through.
    if (model.material && !UniformlyPositive(s) && (!model.material->anisoTheta.empty() || !model.material->anisoPhi.empty())) {
        error.SetFirstError("Transformation of per-element ActiveNeoHookean material data (anisoTheta and anisoPhi) is not currently supported.", __FILE__, __LINE__);
        return;
    }
    if (model.box) {
        const Quaternion& q = model.box->rotation;
        // q and -q are the same rotation, so w may be near 1 or near -1.
        const bool unrotated = std::fabs(q.x) <= 1e-6f && std::fabs(q.y) <= 1e-6f && std::fabs(q.z) <= 1e-6f &&
                               (std::fabs(q.w - 1) <= 1e-6f || std::fabs(q.w + 1) <= 1e-6f);
        // Unequal scaling of a tilted box would shear it into a shape that half extents and a
        // rotation cannot describe. Scale (1, 2, 1) is refused for such a box, while (1, -1, 1) is
        // accepted because a mirror keeps its corners square.
        if (!unrotated && !UniformInMagnitude(s))
            error.SetFirstError("Cannot apply non-uniform scale to a rotated implicit box.", __FILE__, __LINE__);
    }
    if (model.sphere && !UniformInMagnitude(s))
        error.SetFirstError("Cannot apply non-uniform scale to an implicit sphere.", __FILE__, __LINE__);
    if (model.mesh && model.mesh->coordinates.size() % 3 != 0)
        error.SetFirstError("Coordinates array size must be a multiple of three.", __FILE__, __LINE__);
    if (model.elementFrameAxes && HasElementFrameAxesProblem(model, error)) return;
    if (model.visualMesh && model.visualMesh->coordinates.size() % 3 != 0)
        error.SetFirstError("Coordinates array size must be a multiple of three.", __FILE__, __LINE__);
    // The product is negative for one or three negative factors, which is the same test
    // BakeScaledTransform uses to decide on the flip. Two negatives amount to a half turn and need
    // no winding check.
    if (!error.IsOK() || !(s[0] * s[1] * s[2] < 0)) return;
    // a mirroring bake flips windings last: what the flip refuses is refused up front
    if (model.mesh) CheckWinding(*model.mesh, error);
    if (model.visualMesh) CheckWinding(*model.visualMesh, error);
}

// A box is symmetric about its own axes, so only the magnitude of the scale reaches the half
// extents, and mirroring can affect the rotation alone.
void BakeBox(Box& box, const ScaledTransform& T) {
    const V3& s = T.scale;
    const Quaternion& q = box.rotation;
    // With the box aligned to the scale axes, or a uniform positive scale, the scale does not turn
    // the box and the two rotations simply compose, q first.
    if (detail::IsIdentityOrNegated(q) || (s[0] > 0 && s[0] == s[1] && s[0] == s[2])) {
        box.rotation = DivideByLength(Multiply(T.rotation, q));
    } else {
        // Otherwise the product of rotation, scale and box rotation is split again and only its
        // rotation kept. Mirroring a tilted box tilts it the other way, which multiplying the
        // quaternions would miss.
        const NdArray<float, 3, 3> A = Multiply(ScaledRotation(T.rotation, s), detail::RotationMatrix(q));
        box.rotation = DivideByLength(ScaleAndRotation(A).second);
    }
    // Safe to index by axis even for a tilted box, since CheckBake then requires the magnitudes to
    // agree within tolerance.
    for (int k = 0; k < 3; ++k) box.halfExtents[k] *= std::fabs(s[k]);
    box.center = T.Apply(box.center);
}

// The plane is the set of points whose dot product with the normal equals the distance. Both
// values must change together to describe the moved points.
void BakePlane(Plane& plane, const ScaledTransform& T) {
    using detail::kTiny;
    using geometry_detail::Dot;
    const V3& s = T.scale;
    if (ExactlyUniformInMagnitude(s)) {
        plane.normal = Apply(T.signedRotation, plane.normal);
        // Uses the normal already rotated on the line above; the translation counts only by its
        // part along that new normal.
        plane.distance = Dot(plane.normal, T.translation) + std::fabs(s[0]) * plane.distance;
        return;
    }
    // the image of a plane under a scale carries its normal like a covector
    const V3 m{plane.normal[0] / std::fabs(s[0]), plane.normal[1] / std::fabs(s[1]), plane.normal[2] / std::fabs(s[2])};
    // Dividing by |s| and applying the signs through signedRotation equals dividing by s and
    // rotating, so the normal stays perpendicular to the scaled plane.
    V3 a = Apply(T.signedRotation, m);
    // The factor that restores unit length also rescales the distance. Normal (0, 0, 1), distance
    // 3, scale (1, 1, 2) and translation (0, 0, 5) give a length of 0.5, k of about 2 and a
    // distance of 5 + 6 = 11, which is where the point (0, 0, 3) lands.
    const float k = 1.0f / (detail::Length(a) + kTiny);
    a = {k * a[0], k * a[1], k * a[2]};
    const float d = detail::Length(a) + kTiny;
    plane.normal = {a[0] / d, a[1] / d, a[2] / d};
    plane.distance = Dot(plane.normal, T.translation) + k * plane.distance;
}

// Axes transform as plane normals do and ignore the translation. The uniform branch keeps each
// vector's length, while the general branch rescales to about unit length.
void BakeAxes(DynamicArray<float>& flat, const ScaledTransform& T) {
    using detail::kTiny;
    Span<V3> axes = AsTuples<3>(Span<float>(flat));
    const V3& s = T.scale;
    if (ExactlyUniformInMagnitude(s)) {
        ParallelForRange("RotateVectors", 0, int(axes.size()), 8192, std::numeric_limits<int>::max(),
                         [&](int first, int last) {
                             for (int i = first; i < last; ++i) axes[size_t(i)] = Apply(T.signedRotation, axes[size_t(i)]);
                         });
        return;
    }
    for (V3& v : axes) {
        const V3 a = Apply(T.signedRotation, V3{v[0] / std::fabs(s[0]), v[1] / std::fabs(s[1]), v[2] / std::fabs(s[2])});
        const float d = detail::Length(a) + kTiny;
        v = {a[0] / d, a[1] / d, a[2] / d};
    }
}

// The grid stays in its own frame; only its placement takes up the bake, or it is dropped when
// the bake leaves no placement a grid can express.
void BakeSdfPlacement(std::optional<GridSdfData>& sdf, const ScaledTransform& T) {
    const V3& s = T.scale;
    // A stored scale with a component near zero, or a rotation quaternion near zero, cannot be
    // composed meaningfully, so the grid is dropped just as for a non-uniform bake scale.
    const bool degenerateScale =
        sdf->scale && std::min({std::fabs((*sdf->scale)[0]), std::fabs((*sdf->scale)[1]), std::fabs((*sdf->scale)[2])}) <= 1e-6f;
    const bool degenerateRotation = sdf->rotation && std::fabs(sdf->rotation->x) <= 1e-6f && std::fabs(sdf->rotation->y) <= 1e-6f &&
                                    std::fabs(sdf->rotation->z) <= 1e-6f && std::fabs(sdf->rotation->w) <= 1e-6f;
    if (!UniformInMagnitude(s) || degenerateScale || degenerateRotation) {
        sdf.reset();
        return;
    }
    // Evens out differences that passed the tolerance: the three magnitudes become their mean and
    // each axis keeps its sign.
    V3 sPrime = s;
    if (!(s[0] == s[1] && s[0] == s[2])) {
        const float m = (std::fabs(s[0]) + std::fabs(s[1]) + std::fabs(s[2])) / 3;
        for (int k = 0; k < 3; ++k) sPrime[k] = s[k] >= 0 ? m : -m;
    }
    GridSdfData& g = *sdf;
    // A grid with no placement so far simply takes over the transform; otherwise the old placement
    // must act first and the bake second.
    if (!g.scale && !g.rotation && !g.translation) {
        g.scale = sPrime;
        g.rotation = T.rotation;
        g.translation = T.translation;
    } else {
        const V3 S0 = g.scale.value_or(V3{1, 1, 1});
        const Quaternion q0 = detail::NormalizeModelQuaternion(g.rotation.value_or(Quaternion{}));
        const V3 t0 = g.translation.value_or(V3{0, 0, 0});
        // Uniform positive scales commute with rotations, so scales multiply and quaternions
        // compose directly. Old scale 2 and old offset (1, 0, 0) under a bake scale of 3 give
        // scale 6 and an offset of (3, 0, 0), which is then rotated and translated.
        if (UniformlyPositive(S0) && UniformlyPositive(sPrime)) {
            g.scale = V3{sPrime[0] * S0[0], sPrime[0] * S0[0], sPrime[0] * S0[0]};
            g.rotation = Multiply(T.rotation, q0);
            const V3 moved = Rotate(T.rotation, V3{sPrime[0] * t0[0], sPrime[0] * t0[1], sPrime[0] * t0[2]});
            g.translation = V3{moved[0] + T.translation[0], moved[1] + T.translation[1], moved[2] + T.translation[2]};
        } else {
            // Mirrors do not commute with rotations, so this path multiplies matrices and splits
            // the result. A remaining mirror ends up as a negative first scale component.
            const NdArray<float, 3, 3> A = ScaledRotation(T.rotation, sPrime);
            const NdArray<float, 3, 3> M = Multiply(A, ScaledRotation(q0, S0));
            const V3 at0 = Apply(A, t0);
            auto [lengths, rotation] = ScaleAndRotation(M);
            if (!(lengths[0] == lengths[1] && lengths[0] == lengths[2])) {
                const float m = (std::fabs(lengths[0]) + std::fabs(lengths[1]) + std::fabs(lengths[2])) / 3;
                for (int k = 0; k < 3; ++k) lengths[k] = lengths[k] >= 0 ? m : -m;
            }
            g.scale = lengths;
            g.rotation = rotation;
            g.translation = V3{at0[0] + T.translation[0], at0[1] + T.translation[1], at0[2] + T.translation[2]};
        }
    }
    // Parts that come out as identity are stored as absent. Both branches above have set all three
    // values, so the dereferences here are valid.
    if (*g.scale == V3{1, 1, 1}) g.scale.reset();
    if (detail::IsIdentityOrNegated(*g.rotation))
        g.rotation.reset();
    else
        g.rotation = detail::NormalizeModelQuaternion(*g.rotation);
    if (*g.translation == V3{0, 0, 0}) g.translation.reset();
}

}  // namespace

// Prepares both matrices from the normalized rotation. A point is scaled along the model axes,
// then rotated, then translated: with scale (2, 1, 1), a quarter turn about z and translation (0,
// 0, 5), the point (1, 0, 0) goes to (2, 0, 0), (0, 2, 0) and finally (0, 2, 5).
ScaledTransform::ScaledTransform(const NdArray<float, 3>& scale_, const TransformRT& transform)
    : scale(scale_), rotation(detail::NormalizeModelQuaternion(transform.rotation)), translation(transform.translation) {
    const NdArray<float, 3, 3> R = detail::RotationMatrix(rotation);
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            // Keeps the signs of the scale but not its size, so directions are mirrored and turned
            // without being stretched.
            signedRotation[i][j] = R[i][j] * (scale[j] >= 0 ? 1.0f : -1.0f);
            matrix[i][j] = R[i][j] * scale[j];
        }
        signedRotation[i][3] = 0;
        matrix[i][3] = translation[i];
        matrix[3][i] = 0;
    }
    matrix[3][3] = 1;
}

NdArray<float, 3> ScaledTransform::Apply(const NdArray<float, 3>& p) const {
    NdArray<float, 3> out;
    for (int i = 0; i < 3; ++i) out[i] = matrix[i][0] * p[0] + matrix[i][1] * p[1] + matrix[i][2] * p[2] + matrix[i][3];
    return out;
}

// Does nothing if an error is already set.
void BakeScaledTransform(ModelData& model, const ScaledTransform& T, Error& error) {
    if (!error.IsOK()) return;
    const V3& s = T.scale;
    const float values[10] = {s[0], s[1], s[2], T.rotation.x, T.rotation.y, T.rotation.z, T.rotation.w,
                              T.translation[0], T.translation[1], T.translation[2]};
    if (!AllFinite(Span<const float>(values, 10))) error.SetFirstError("Parameters must be finite.", __FILE__, __LINE__);
    // Written as a negated comparison so that a NaN length is refused too.
    if (!(detail::Length(T.rotation) > 1e-6f))
        error.SetFirstError("Rotation quaternion cannot have zero magnitude.", __FILE__, __LINE__);
    if (!(std::min({std::fabs(s[0]), std::fabs(s[1]), std::fabs(s[2])}) >= 1.1920929e-7f))
        error.SetFirstError(Format("Scale of zero is not allowed since it would result in zero volume. The scale is "
                                   "(%s, %s, %s): each component must be at least 1.1920929e-07 in magnitude.",
                                   FormatFloat(s[0]).c_str(), FormatFloat(s[1]).c_str(), FormatFloat(s[2]).c_str()),
                            __FILE__, __LINE__);
    if (!error.IsOK()) return;
    // An exact identity returns before CheckBake, so the model's contents are not examined in that
    // case.
    if (T.rotation == Quaternion{} && T.translation == V3{0, 0, 0} && s == V3{1, 1, 1}) return;
    // every refusal is found before the first change, so a refused bake leaves the model as it was
    CheckBake(model, T, error);
    if (!error.IsOK()) return;

    if (model.box) BakeBox(*model.box, T);
    if (model.sphere) {
        model.sphere->center = T.Apply(model.sphere->center);
        // One component is enough because CheckBake refused spheres under scales of differing
        // magnitude. Scale (-2, 2, 2) turns radius 3 into 6.
        model.sphere->radius *= std::fabs(s[0]);
    }
    if (model.plane) BakePlane(*model.plane, T);
    if (model.mesh) TransformPoints(model.mesh->coordinates, T);
    if (model.elementFrameAxes) BakeAxes(*model.elementFrameAxes, T);
    if (model.visualMesh) TransformPoints(model.visualMesh->coordinates, T);
    if (model.sdf) BakeSdfPlacement(model.sdf, T);
    // Mirrored points would leave triangles and tetrahedra inside out, so their node order is
    // reversed to match. CheckBake has already run the same winding checks on both meshes.
    if (s[0] * s[1] * s[2] < 0) FlipWindingOrder(model, error);
}

void BakeTransform(ModelData& model, const NdArray<float, 3>& scale, const TransformRT& transform, Error& error) {
    if (!error.IsOK()) return;
    BakeScaledTransform(model, ScaledTransform(scale, transform), error);
}

void BakeTransform(ModelData& model, const NdArray<float, 3>& scale, const Quaternion& rotation,
                   const NdArray<float, 3>& translation, Error& error) {
    BakeTransform(model, scale, TransformRT{rotation, translation}, error);
}

void FlipWindingOrder(MeshData& mesh, Error& error) {
    if (!error.IsOK()) return;
    CheckWinding(mesh, error);
    const int32_t k = mesh.nodesPerElement;
    // A segment has no orientation to restore, so polylines stay unchanged, though their
    // connectivity has still been checked.
    if (!error.IsOK() || k == 2) return;
    // Swapping two nodes reverses orientation for both element kinds: triangle (4, 7, 9) becomes
    // (7, 4, 9), and a tetrahedron changes the sign of its volume.
    for (size_t e = 0; e + size_t(k) <= mesh.connectivity.size(); e += size_t(k))
        std::swap(mesh.connectivity[e], mesh.connectivity[e + 1]);
}

void FlipWindingOrder(ModelData& model, Error& error) {
    if (model.mesh) FlipWindingOrder(*model.mesh, error);
    if (model.visualMesh) FlipWindingOrder(*model.visualMesh, error);
}

// Replaces model.sdf only at the very end, so a failure on the way keeps the previous grid.
void BakeSdf(ModelData& model, const GridSdfParams& params, Error& error) {
    if (!error.IsOK()) return;
    if (!model.mesh) {
        error.SetFirstError("Baking an SDF requires a mesh", __FILE__, __LINE__);
        return;
    }
    const MeshData& mesh = *model.mesh;
    ValidateMesh(MeshDataView(mesh), std::numeric_limits<int32_t>::max(), error);
    if (!error.IsOK()) return;
    const Span<const V3> nodes = AsTuples<3>(Span<const float>(mesh.coordinates));
    std::shared_ptr<const TriangularMesh> surface;
    if (mesh.nodesPerElement == 3) {
        surface = std::make_shared<TriangularMesh>(nodes, AsTuples<3>(Span<const int>(mesh.connectivity)));
    } else if (mesh.nodesPerElement == 4) {
        // The distance is measured to a surface, so a tetrahedral mesh is first reduced to its
        // boundary triangles.
        const TetrahedralMesh volume(nodes, AsTuples<4>(Span<const int>(mesh.connectivity)), nullptr, nullptr);
        surface = std::make_shared<TriangularMesh>(CreateBoundaryMesh(volume));
    } else {
        error.SetFirstError("Unsupported mesh type", __FILE__, __LINE__);
        return;
    }
    const std::shared_ptr<const GridSdf> grid = BuildGridSdf(surface, params, error);
    if (!error.IsOK() || !grid) return;
    GridSdfData data = GetGridSdfData(*grid);
    // The grid is built from the mesh's current coordinates and therefore needs no placement of
    // its own. A later bake then finds all three absent and stores its transform directly.
    data.scale.reset();
    data.rotation.reset();
    data.translation.reset();
    model.sdf = std::move(data);
}

}  // namespace tavik::model
