/*
 * Turns a description of links, tree joints and loop-closing cycle joints into the flat tables of
 * an articulated body. The constructor works in stages: it copies the input into tables, checks
 * it, composes the rest pose from parent to child, makes the names unique and lays out the degrees
 * of freedom. Each stage relies on the checks before it, above all on parents preceding their
 * children. The tables are built in locals and moved into the members last, so a rejected
 * description leaves the members null. GetArticulatedShapeInfo then gives views of them, while
 * asking for bounds or model data sets an error.
 */
#include <shape/tavik_shape.h>

#include <tavik_core/utils/quaternion_ops.h>

#include <cmath>
#include <limits>
#include <string>
#include <string_view>
#include <unordered_map>

namespace tavik {

namespace {

// Stands for "no lower limit"; with kInf3 as the upper limit, a joint's range is open on both
// sides.
constexpr NdArray<float, 3> kMinusInf3 = {-std::numeric_limits<float>::infinity(),
                                          -std::numeric_limits<float>::infinity(),
                                          -std::numeric_limits<float>::infinity()};

// (linear, angular) reduced degrees of freedom of a joint type; hard, cycle and unknown joints
// move nothing
NdArray<int, 2> DofCounts(ArticulatedJointType type) {
    // The offsets in dofInfos are running sums of these counts, so changing one shifts the offsets
    // of the joints that follow.
    switch (type) {
        case ArticulatedJointType::Free:
            return {3, 3};
        case ArticulatedJointType::Prismatic:
            return {1, 0};
        case ArticulatedJointType::Revolute:
            return {0, 1};
        case ArticulatedJointType::Spherical:
            return {0, 3};
        default:
            return {0, 0};
    }
}

bool IsFinite(const NdArray<float, 3>& v) { return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]); }

bool IsFinite(const TransformRT& T) {
    const Quaternion& q = T.rotation;
    return std::isfinite(q.x) && std::isfinite(q.y) && std::isfinite(q.z) && std::isfinite(q.w) && IsFinite(T.translation);
}

// Empty names become `prefix`; a repeated name renames its first holder name_0 and later holders
// name_1, name_2, ..., skipping numbers already taken. The counter of a name lives on after its
// first holder was renamed, so later repeats keep numbering from it.
void MakeUniqueNames(std::string_view prefix, DynamicArray<DynamicString>& names) {
    // Filling empty names first lets them share the numbering below: three unnamed joints become
    // joint_0, joint_1 and joint_2, while a single one stays "joint".
    for (DynamicString& name : names)
        if (name.empty()) name.assign(prefix.data(), prefix.size());
    // Maps each name seen or handed out to its holder. The plain name stays in here after its
    // holder is renamed, which is how a third "arm" is still recognised as a repeat.
    std::unordered_map<std::string, int> index;
    std::unordered_map<std::string, int> counter;
    const auto numbered = [](const std::string& name, int k) { return name + "_" + std::to_string(k); };
    for (int i = 0; i < isize(names); ++i) {
        const std::string name(names[i].data(), names[i].size());
        auto found = index.find(name);
        if (found == index.end()) {
            index.emplace(name, i);
            counter[name] = 1;
            continue;
        }
        // Copied out before the map grows, because an insertion may rehash and invalidate the
        // iterator.
        const int first = found->second;
        int& k = counter[name];
        if (k == 1) {
            // A counter still at 1 means the first holder has its plain name. With the names
            // arm_0, arm, arm, the number 0 is taken, so the first "arm" becomes arm_1 and the
            // second arm_2.
            std::string candidate = name + "_0";
            while (index.contains(candidate)) candidate = numbered(name, k++);
            names[first].assign(candidate.data(), candidate.size());
            index[candidate] = first;
        }
        std::string candidate = numbered(name, k);
        while (index.contains(candidate)) candidate = numbered(name, ++k);
        names[i].assign(candidate.data(), candidate.size());
        index[candidate] = i;
        ++k;
    }
}

}  // namespace

ArticulatedBodyShape::ArticulatedBodyShape(const ArticulatedActorParams& params, Error& error) {
    if (!error.IsOK()) return;
    const int n = isize(params.links);
    const int c = isize(params.cycles);
    if (n == 0) error.SetFirstError("Articulated shape requires at least one link", __FILE__, __LINE__);
    // Links and joints are paired by index, so the tree needs exactly one joint per link.
    if (isize(params.joints) != n) error.SetFirstError("Expected an equal number of joints and links.", __FILE__, __LINE__);
    if (!error.IsOK()) return;

    auto joints = std::make_unique<JointsData>();
    JointsData& J = *joints;
    // In the per-joint tables, tree joints fill entries 0 to n - 1 and cycle joints follow: with 3
    // links and 1 cycle, entry 3 is the cycle joint.
    const size_t numJoints = static_cast<size_t>(n + c);
    J.jointTypes.assign(numJoints, ArticulatedJointType::Free);
    J.cycleJointLinks.resize(static_cast<size_t>(c));
    J.jointAxes.assign(numJoints, NdArray<float, 3>{});
    J.dofInfos.resize(numJoints);
    J.jointFromChildLink.assign(numJoints, TransformRT{});
    J.parentLinkFromJoint.assign(numJoints, TransformRT{});
    J.jointMinLimits.assign(numJoints, kMinusInf3);
    J.jointMaxLimits.assign(numJoints, kInf3);
    J.jointNames.resize(numJoints);
    std::vector<TransformRT> linkTransforms(static_cast<size_t>(n));
    DynamicArray<DynamicString> linkNames(static_cast<size_t>(n));
    auto linkParents = std::make_unique<DynamicArray<int>>(static_cast<size_t>(n));

    for (int i = 0; i < n; ++i) {
        const ArticulatedJointParams& joint = params.joints[i];
        J.jointTypes[i] = joint.type;
        J.jointAxes[i] = joint.axis;
        J.jointFromChildLink[i] = params.links[i].parentJointFromLink;
        J.parentLinkFromJoint[i] = joint.parentLinkFromJoint;
        // Each side is optional by itself; a missing one keeps the infinite default assigned
        // above.
        if (joint.minLimit) J.jointMinLimits[i] = *joint.minLimit;
        if (joint.maxLimit) J.jointMaxLimits[i] = *joint.maxLimit;
        J.jointNames[i] = joint.name;
    }
    // a cycle joint closes a loop through a constraint, so it has no axis, limit or name of its own
    for (int j = 0; j < c; ++j) {
        const ArticulatedCycleJointParams& cycle = params.cycles[j];
        J.cycleJointLinks[j] = {cycle.childLink, cycle.parentLink};
        J.jointTypes[n + j] = ArticulatedJointType::Cycle;
        J.jointFromChildLink[n + j] = cycle.jointFromChildLink;
    }

    for (int k = 0; k < n; ++k) {
        // The value -1 means the root frame, and any other parent needs a smaller index than its
        // child, so link 0 can only hang from the root. The rest pose loop indexes linkTransforms
        // by this value and depends on the rule.
        const int p = params.links[k].parentLink;
        if (J.jointTypes[k] == ArticulatedJointType::Cycle) error.SetFirstError("Wrong joint type", __FILE__, __LINE__);
        if (p < -1) error.SetFirstError("Unsupported parent index", __FILE__, __LINE__);
        if (p >= k) error.SetFirstError("Parent must come before child", __FILE__, __LINE__);
    }
    // A cycle may connect two different links in either index order, but not a link to the root
    // frame, since -1 fails the range checks.
    for (const NdArray<int, 2>& links : J.cycleJointLinks) {
        const int child = links[0];
        const int parent = links[1];
        if (child < 0 || child >= n) error.SetFirstError("Wrong child index", __FILE__, __LINE__);
        if (parent < 0 || parent >= n) error.SetFirstError("Wrong parent index", __FILE__, __LINE__);
        if (parent == child) error.SetFirstError("Child and parent cannot be the same", __FILE__, __LINE__);
    }
    for (const NdArray<float, 3>& axis : J.jointAxes)
        if (!IsFinite(axis)) error.SetFirstError("Joint axes must be finite.", __FILE__, __LINE__);
    for (const TransformRT& T : J.jointFromChildLink)
        if (!IsFinite(T)) error.SetFirstError("Joint transforms must be finite.", __FILE__, __LINE__);
    for (const TransformRT& T : J.parentLinkFromJoint)
        if (!IsFinite(T)) error.SetFirstError("Joint transforms must be finite.", __FILE__, __LINE__);
    // The checks above all run before this return, and the first failure is the one reported. Past
    // this point, link indices are in range and axes and transforms are finite.
    if (!error.IsOK()) return;

    // rest pose, parents first: P ∘ (parent-link-from-joint) ∘ (joint-from-child-link), with the
    // rotation normalised once at the end
    for (int k = 0; k < n; ++k) {
        const int p = params.links[k].parentLink;
        const TransformRT P = p == -1 ? TransformRT{} : linkTransforms[p];
        const TransformRT& PJ = J.parentLinkFromJoint[k];
        const TransformRT& JL = J.jointFromChildLink[k];
        // Rotation from the joint frame to the root frame; the child link's offset is given in the
        // joint frame, so it has to be turned by this and not by P alone.
        const Quaternion qPJ = Multiply(P.rotation, PJ.rotation);
        const NdArray<float, 3> a = Rotate(P.rotation, PJ.translation);
        const NdArray<float, 3> b = Rotate(qPJ, JL.translation);
        TransformRT& link = linkTransforms[k];
        // Children read this rotation back as P, so normalising it here keeps rounding errors from
        // building up along a chain.
        link.rotation = Normalize(Multiply(qPJ, JL.rotation));
        // With identity rotations, a parent at z = 1, a joint offset of 2 and a link offset of 0.5
        // put the link at z = 3.5.
        for (int i = 0; i < 3; ++i) link.translation[i] = (P.translation[i] + a[i]) + b[i];
        (*linkParents)[k] = p;
        linkNames[k] = params.links[k].name;
    }
    // Finite inputs are not enough: translations summed along a chain can still overflow.
    for (const TransformRT& T : linkTransforms)
        if (!IsFinite(T)) error.SetFirstError("Link transforms must be finite.", __FILE__, __LINE__);
    if (!error.IsOK()) return;

    // Joints and links are numbered separately, so a joint and a link may share a name. Cycle
    // joints arrive here with empty names and are numbered after the tree joints.
    MakeUniqueNames("joint", J.jointNames);
    MakeUniqueNames("link", linkNames);

    J.childLinks.resize(numJoints);
    J.parentLinks.resize(numJoints);
    // Puts tree and cycle joints into one pair of arrays, so that a joint's two links can be
    // looked up without knowing its kind.
    for (int k = 0; k < n; ++k) {
        J.childLinks[k] = k;
        J.parentLinks[k] = (*linkParents)[k];
    }
    for (int j = 0; j < c; ++j) {
        J.childLinks[n + j] = J.cycleJointLinks[j][0];
        J.parentLinks[n + j] = J.cycleJointLinks[j][1];
    }

    // Joints of type Free, Revolute and Cycle get {0, 3, 3}, {6, 0, 1} and {7, 0, 0}; a joint that
    // moves nothing still gets an offset but does not advance it.
    int offset = 0;
    for (size_t i = 0; i < numJoints; ++i) {
        const NdArray<int, 2> counts = DofCounts(J.jointTypes[i]);
        J.dofInfos[i] = {offset, counts[0], counts[1]};
        offset += counts[0] + counts[1];
    }

    // Nothing is rejected from here on, so the three members are set together or not at all.
    _jointsData = std::move(joints);
    _boneData = std::make_unique<BoneData>(BoneData{std::move(linkTransforms), std::move(linkNames)});
    _linkParents = std::move(linkParents);
}

BoundingVolume ArticulatedBodyShape::GetBoundingVolume(Error& error) const {
    error.SetFirstError("Bounding volume is not available for an articulated shape (independent of the link meshes).",
                        __FILE__, __LINE__);
    return Sphere{};
}

ModelData ArticulatedBodyShape::GetModelData(Error& error) const {
    error.SetFirstError("Model data export not supported for articulated shapes.", __FILE__, __LINE__);
    return {};
}

ArticulatedShapeInfo ArticulatedBodyShape::GetArticulatedShapeInfo() const {
    // a refused description leaves no tables to view
    if (!_boneData || !_jointsData || !_linkParents) return {};
    const BoneData& bones = *_boneData;
    const JointsData& J = *_jointsData;
    // The values are matched by position, so this order must follow that of ArticulatedShapeInfo.
    // The views point into this shape's tables and must not outlive it.
    return {bones.linkTransforms, bones.linkNames,         *_linkParents,         J.jointTypes,
            J.cycleJointLinks,    J.jointAxes,             J.dofInfos,            J.jointFromChildLink,
            J.parentLinkFromJoint, J.jointMinLimits,       J.jointMaxLimits,      J.jointNames};
}

}  // namespace tavik
