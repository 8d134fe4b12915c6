// Loading an articulated description from its HDF5 shape file.
#include <tavik/articulated_actor_params.h>

#include <io/tavik_hdf5_articulated.h>
#include <tavik_core/utils/file_utils.h>
#include <tavik_core/utils/hdf5_utils.h>
#include <tavik_core/utils/quaternion_ops.h>

#include <cmath>
#include <filesystem>

namespace tavik {

namespace articulated_actor_params_utils_local {

// The file's arrays, sized for N bodies and J joints.
struct ShapeFileArrays {
    // rotations start as the identity, everything else as zero
    ShapeFileArrays(size_t N, size_t J)
        : rotations(N), translations(N), parents(N), linkNames(N), jointTypes(J), jointAxes(J),
          jointXyzs(J), jointLowers(J), jointUppers(J), jointNames(J), cycleJoints(J - N) {}

    // The loader takes entry i of these four arrays as link i, the same index it uses for
    // linkShapes and for the first N joints.
    DynamicArray<Quaternion> rotations;
    DynamicArray<NdArray<float, 3>> translations;
    DynamicArray<int> parents;
    DynamicArray<hdf5::ArticulatedName> linkNames;
    // Entry i below N is the joint that moves link i, and entry N + k belongs to cycle joint k.
    // With N = 3 and J = 5, entries 3 and 4 are cycles 0 and 1; of those, the loader reads
    // jointXyzs alone.
    DynamicArray<ArticulatedJointType> jointTypes;
    DynamicArray<NdArray<float, 3>> jointAxes;
    DynamicArray<NdArray<float, 3>> jointXyzs;
    DynamicArray<NdArray<float, 3>> jointLowers;
    DynamicArray<NdArray<float, 3>> jointUppers;
    DynamicArray<hdf5::ArticulatedName> jointNames;
    // The size J - N is unsigned and would wrap for J < N, so the counts must be checked before
    // construction.
    DynamicArray<hdf5::ArticulatedCycleJoint> cycleJoints;
    // Each flag must be tested before its arrays are read: zero-filled limit rows would otherwise
    // pass as real limits of 0.
    bool hasLimits = false;
    bool hasJointNames = false;
    bool hasLinkNames = false;
};

// a limit row is kept when some value of it is a bound at all
bool AnyAbove(const NdArray<float, 3>& v, float bound) { return v[0] > bound || v[1] > bound || v[2] > bound; }
// Comparisons with NaN are false, so a row of NaNs counts as no bound. A row {inf, 0.5, inf}
// passes on its second value and is then kept whole, infinities included.
bool AnyBelow(const NdArray<float, 3>& v, float bound) { return v[0] < bound || v[1] < bound || v[2] < bound; }

}  // namespace articulated_actor_params_utils_local

// Turns the file's link poses, all in one common frame, into joint frames relative to each parent.
// Every early return gives an empty description. Axes, limits and rotations are passed on without
// AutoCorrect or Validate.
ArticulatedActorParams LoadArticulatedActorParams(Context*, std::string_view path, Span<const ShapeHandle> linkShapes,
                                                  Error& error) {
    using namespace articulated_actor_params_utils_local;
    if (!CheckNoNulInPath(path, "path", error)) return {};
    if (path.empty()) {
        error.SetFirstError("Empty file path", __FILE__, __LINE__);
        return {};
    }
    const DynamicArray<char> bytes = ReadFileBytes(std::filesystem::path(path), error);
    if (!error.IsOK()) return {};
    // A view into bytes, which must stay alive until the last read below.
    const Span<const char> image(bytes.data(), bytes.size());
    if (!hdf5::LooksLikeHDF5(image)) {
        error.SetFirstError("Articulated shape file is not in HDF5 (.tavik.h5) format.", __FILE__, __LINE__);
        return {};
    }
    const int N = hdf5::ReadMeshTransformsBytesBodyCount(image, error);
    const int J = hdf5::ReadMeshTransformsBytesJointCount(image, error);
    if (!error.IsOK()) return {};
    // Tested while still signed: cast to size_t, a count of -1 would become a huge array size.
    if (N < 0 || J < 0) {
        error.SetFirstError("Invalid number of links and joints.", __FILE__, __LINE__);
        return {};
    }
    if (J < N) {
        error.SetFirstError(
            "Number of joints must be greater than or equal to the number of links (one joint per link plus cycle joints).",
            __FILE__, __LINE__);
        return {};
    }

    ShapeFileArrays a(static_cast<size_t>(N), static_cast<size_t>(J));
    hdf5::ReadMeshTransformsBytes(image, a.rotations, a.translations, a.parents, a.jointTypes, a.cycleJoints,
                                  a.jointAxes, a.jointXyzs, a.hasLimits, a.jointLowers, a.jointUppers, a.hasJointNames,
                                  a.jointNames, a.hasLinkNames, a.linkNames, error);
    if (!error.IsOK()) return {};
    // The loop below indexes linkShapes by link, so the sizes must match exactly.
    if (size_t(N) != linkShapes.size()) {
        error.SetFirstError("linkShapes size does not match the number of links in the articulated shape.", __FILE__,
                            __LINE__);
        return {};
    }

    ArticulatedActorParams result;
    result.joints.resize(size_t(N));
    result.links.resize(size_t(N));
    constexpr float kInf = std::numeric_limits<float>::infinity();
    for (size_t i = 0; i < size_t(N); ++i) {
        const int p = a.parents[i];
        // -1 marks a root. A parent may come later in the arrays than its child, because poses are
        // read from the file's arrays and not from the links built so far.
        if (p < -1 || p >= N) {
            error.SetFirstError("Parent link index out-of-range.", __FILE__, __LINE__);
            return {};
        }
        // A root gets the identity as its parent pose, so the formulas below place its joint in
        // the common frame without a special case.
        const Quaternion Rp = p < 0 ? Quaternion{} : a.rotations[size_t(p)];
        const NdArray<float, 3> tp = p < 0 ? NdArray<float, 3>{} : a.translations[size_t(p)];
        const Quaternion& Rl = a.rotations[i];
        const NdArray<float, 3>& tl = a.translations[i];
        const NdArray<float, 3>& x = a.jointXyzs[i];

        ArticulatedLinkParams& link = result.links[i];
        link.parentLink = p;
        // The link's origin lies at x in its joint's frame, with no rotation between the two.
        link.parentJointFromLink = TransformRT{Quaternion{}, x};
        link.shape = linkShapes[i];
        if (a.hasLinkNames) link.name = DynamicString(a.linkNames[i].data());

        // the joint frame has link i's orientation and lies at tl - Rl x; seen from the parent link
        ArticulatedJointParams& joint = result.joints[i];
        joint.type = a.jointTypes[i];
        joint.axis = a.jointAxes[i];
        const NdArray<float, 3> Rx = Rotate(Rl, x);
        // Still along the common frame's axes. With no rotations, a parent at 1, the link at 3 and
        // x = 0.5 along one axis, the offset is 3 - 1 - 0.5 = 1.5; going back, 1 + 1.5 + 0.5 gives
        // 3 again.
        const NdArray<float, 3> offset{tl[0] - tp[0] - Rx[0], tl[1] - tp[1] - Rx[1], tl[2] - tp[2] - Rx[2]};
        // The conjugate stands for the inverse, which holds for unit quaternions. It also turns
        // the offset into the parent's axes.
        joint.parentLinkFromJoint = TransformRT{Multiply(Conjugate(Rp), Rl), Rotate(Conjugate(Rp), offset)};
        if (a.hasLimits && AnyAbove(a.jointLowers[i], -kInf)) joint.minLimit = a.jointLowers[i];
        if (a.hasLimits && AnyBelow(a.jointUppers[i], kInf)) joint.maxLimit = a.jointUppers[i];
        if (a.hasJointNames) joint.name = DynamicString(a.jointNames[i].data());
    }
    result.cycles.resize(size_t(J - N));
    for (size_t k = 0; k < size_t(J - N); ++k) {
        ArticulatedCycleJointParams& cycle = result.cycles[k];
        cycle.parentLink = a.cycleJoints[k].parent;
        cycle.childLink = a.cycleJoints[k].child;
        // Cycle joints follow the N link joints in jointXyzs, hence the shift by N.
        cycle.jointFromChildLink = TransformRT{Quaternion{}, a.jointXyzs[size_t(N) + k]};
    }
    return result;
}

}  // namespace tavik
