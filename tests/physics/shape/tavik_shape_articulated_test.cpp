/*
 * Builds ArticulatedBodyShape from small link and joint descriptions and checks the tables it
 * derives: rest poses, degree-of-freedom ranges, joint links, limits and unique names. Link, Joint
 * and Chain make the input, the tests edit it, and the results are read through
 * GetArticulatedShapeInfo or, for the links of the joints, _jointsData. The outcome is reported in
 * the Error passed to the constructor. A refused description must leave the message of the first
 * failed check and no tables, and GetArticulatedShape must then return null.
 */
#include <articulated/tavik_articulated_actor_params.h>
#include <shape/tavik_shape.h>

#include <gtest/gtest.h>

#include <Eigen/Geometry>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace tavik {
namespace tavik_shape_articulated_test {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

ArticulatedLinkParams Link(int parent, const char* name = "") {
    ArticulatedLinkParams link;
    link.parentLink = parent;
    link.name = name;
    return link;
}

// Axis, limits and transforms stay at the defaults of the params type, and an empty name leaves
// the naming to the shape.
ArticulatedJointParams Joint(ArticulatedJointType type, const char* name = "") {
    ArticulatedJointParams joint;
    joint.type = type;
    joint.name = name;
    return joint;
}

// A chain of revolute joints, link i on link i - 1.
ArticulatedActorParams Chain(int n) {
    // Joint i belongs to link i, which keeps the two counts equal as the constructor demands. Link
    // 0 gets parent -1, meaning the root, so Chain(3) has the parents -1, 0 and 1.
    ArticulatedActorParams params;
    for (int i = 0; i < n; ++i) {
        params.links.emplace_back(Link(i - 1));
        params.joints.emplace_back(Joint(ArticulatedJointType::Revolute));
    }
    return params;
}

TransformRT RandomTransform(int seed) {
    // fixed rotations about varied axes, not unit after rounding to float: the rest pose
    // normalises only its result
    const float s = static_cast<float>(seed);
    // Seed 2, for example, turns by 1.7 rad about the direction (1, 2, 2) and translates by (0.2,
    // -1, 2). The same seed gives the same transform on each run.
    const Eigen::Quaternionf q(Eigen::AngleAxisf(0.3f + 0.7f * s, Eigen::Vector3f(1, s, 2).normalized()));
    return {{q.x(), q.y(), q.z(), q.w()}, {0.1f * s, 1.0f - s, 0.5f * s * s}};
}

Eigen::Isometry3d ToEigen(const TransformRT& T) {
    const Quaternion& q = T.rotation;
    Eigen::Isometry3d out = Eigen::Isometry3d::Identity();
    // Eigen's constructor takes w first, unlike the x, y, z, w order used to fill a TransformRT
    // above. Normalising in double matters because the inputs are not exactly unit, and
    // toRotationMatrix gives a true rotation only for a unit quaternion.
    out.linear() = Eigen::Quaterniond(q.w, q.x, q.y, q.z).normalized().toRotationMatrix();
    out.translation() = Eigen::Vector3d(T.translation[0], T.translation[1], T.translation[2]);
    return out;
}

std::vector<std::string> Strings(Span<const DynamicString> names) {
    std::vector<std::string> out;
    for (const DynamicString& name : names) out.emplace_back(name.data(), name.size());
    return out;
}

// The info must stay readable on a refused shape: it is called with the table pointers null and
// has to come back empty.
void ExpectNoTables(const ArticulatedBodyShape& shape) {
    EXPECT_EQ(shape._boneData, nullptr);
    EXPECT_EQ(shape._linkParents, nullptr);
    EXPECT_EQ(shape._jointsData, nullptr);
    EXPECT_EQ(shape.GetArticulatedShapeInfo().jointTypes.size(), 0u);
}

TEST(ArticulatedBodyShape, OneRevoluteLinkOnTheRoot) {
    ArticulatedActorParams params = Chain(1);
    params.joints[0].parentLinkFromJoint = RandomTransform(1);
    params.links[0].parentJointFromLink = RandomTransform(2);
    Error error;
    const ArticulatedBodyShape shape(params, error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    const ArticulatedShapeInfo info = shape.GetArticulatedShapeInfo();
    ASSERT_EQ(info.dofInfos.size(), 1u);
    EXPECT_EQ(info.dofInfos[0].offset, 0);
    EXPECT_EQ(info.dofInfos[0].numLinear, 0);
    EXPECT_EQ(info.dofInfos[0].numAngular, 1);
    // The joint tables hold one entry per joint: joint 0 connects child link 0 to the root,
    // written as -1.
    EXPECT_EQ(shape._jointsData->childLinks, std::vector<int>{0});
    EXPECT_EQ(shape._jointsData->parentLinks, std::vector<int>{-1});
    ASSERT_EQ(info.linkParents.size(), 1u);
    EXPECT_EQ(info.linkParents[0], -1);
    EXPECT_EQ(info.cycleJointLinks.size(), 0u);
    // Limits that were not given come out as infinite in both directions.
    EXPECT_EQ(info.jointMinLimits[0][2], -kInf);
    EXPECT_EQ(info.jointMaxLimits[0][0], kInf);
    // A single empty name becomes the bare prefix. Numbers appear only when names collide.
    EXPECT_EQ(Strings(info.linkNames), std::vector<std::string>{"link"});
    EXPECT_EQ(Strings(info.jointNames), std::vector<std::string>{"joint"});
    // The description holds no link meshes, so volume and centroid are absent and the surface mesh
    // is null.
    EXPECT_FALSE(shape.GetVolume().has_value());
    EXPECT_FALSE(shape.GetCentroid().has_value());
    EXPECT_EQ(shape.GetSurfaceMesh(), nullptr);
}

TEST(ArticulatedBodyShape, RestPoseComposesDownTheTreeAsEigenDoes) {
    // a branching tree: 0 <- 1 <- 2 and 0 <- 3, plus a second root 4
    ArticulatedActorParams params;
    const int parents[] = {-1, 0, 1, 0, -1};
    for (int k = 0; k < 5; ++k) {
        params.links.emplace_back(Link(parents[k]));
        // Each link and each joint gets its own seed, from 1 to 10, so swapping the two transforms
        // or taking a wrong parent changes the result.
        params.links[k].parentJointFromLink = RandomTransform(2 * k + 1);
        params.joints.emplace_back(Joint(ArticulatedJointType::Spherical));
        params.joints[k].parentLinkFromJoint = RandomTransform(2 * k + 2);
    }
    Error error;
    const ArticulatedBodyShape shape(params, error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    const ArticulatedShapeInfo info = shape.GetArticulatedShapeInfo();
    std::vector<Eigen::Isometry3d> expected(5);
    for (int k = 0; k < 5; ++k) {
        const Eigen::Isometry3d parent = parents[k] == -1 ? Eigen::Isometry3d::Identity() : expected[parents[k]];
        // The order is parent pose, then joint in the parent link, then link in the joint. Parents
        // come before their children in the array, so expected[parent] is already filled when link
        // k needs it.
        expected[k] = parent * ToEigen(params.joints[k].parentLinkFromJoint) * ToEigen(params.links[k].parentJointFromLink);
        const Eigen::Isometry3d got = ToEigen(info.linkTransforms[k]);
        // float composition over at most three levels: some ulps of the unit rotation, and of
        // translations up to ~100 m
        EXPECT_TRUE(got.linear().isApprox(expected[k].linear(), 1e-5)) << "link " << k;
        // The bound grows with the distance from the origin, since float rounding does too. The
        // added 1 keeps it from vanishing near zero.
        EXPECT_LT((got.translation() - expected[k].translation()).norm(), 1e-5 * (1 + expected[k].translation().norm()))
            << "link " << k;
        const Quaternion& q = info.linkTransforms[k].rotation;
        EXPECT_NEAR(std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w), 1.0, 1e-6);
        EXPECT_EQ(info.linkParents[k], parents[k]);
    }
}

TEST(ArticulatedBodyShape, DegreesOfFreedomFollowTheJointTypes) {
    ArticulatedActorParams params = Chain(4);
    const ArticulatedJointType types[] = {ArticulatedJointType::Free, ArticulatedJointType::Prismatic,
                                          ArticulatedJointType::Spherical, ArticulatedJointType::Hard};
    for (int i = 0; i < 4; ++i) params.joints[i].type = types[i];
    params.joints[1].axis = {0, 1, 0};
    // Only the lower limit is set. The upper one must still come out infinite, as checked at the
    // end.
    params.joints[1].minLimit = NdArray<float, 3>{0, -2, 0};
    Error error;
    const ArticulatedBodyShape shape(params, error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    const ArticulatedShapeInfo info = shape.GetArticulatedShapeInfo();
    // Each row is offset, linear count, angular count. Offsets are running sums: the free joint
    // uses 0 to 5, the prismatic joint 6, the spherical joint 7 to 9, and the hard joint starts at
    // 10 but takes nothing.
    const int expected[4][3] = {{0, 3, 3}, {6, 1, 0}, {7, 0, 3}, {10, 0, 0}};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(info.jointTypes[i], types[i]);
        EXPECT_EQ(info.dofInfos[i].offset, expected[i][0]);
        EXPECT_EQ(info.dofInfos[i].numLinear, expected[i][1]);
        EXPECT_EQ(info.dofInfos[i].numAngular, expected[i][2]);
    }
    EXPECT_EQ(articulated::GetReducedDofsSize(info.dofInfos), 10);
    EXPECT_EQ(info.jointAxes[1][1], 1.0f);
    EXPECT_EQ(info.jointMinLimits[1][1], -2.0f);
    EXPECT_EQ(info.jointMaxLimits[1][1], kInf);
}

TEST(ArticulatedBodyShape, CycleJointsFollowTheTreeJoints) {
    ArticulatedActorParams params = Chain(3);
    ArticulatedCycleJointParams cycle;
    cycle.childLink = 2;
    // Link 2 already hangs on link 1 through its tree joint. This joint also ties it to link 0 and
    // so closes a loop.
    cycle.parentLink = 0;
    cycle.jointFromChildLink = RandomTransform(3);
    params.cycles.emplace_back(cycle);
    Error error;
    const ArticulatedBodyShape shape(params, error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    const ArticulatedShapeInfo info = shape.GetArticulatedShapeInfo();
    ASSERT_EQ(info.jointTypes.size(), 4u);
    EXPECT_EQ(info.jointTypes[3], ArticulatedJointType::Cycle);
    EXPECT_EQ(info.jointAxes[3], (NdArray<float, 3>{0, 0, 0}));
    // A cycle joint given without a parent-side transform keeps the default one, while the
    // child-side transform is passed through unchanged.
    EXPECT_EQ(info.parentLinkFromJoint[3], TransformRT{});
    EXPECT_EQ(info.jointFromChildLink[3], cycle.jointFromChildLink);
    EXPECT_EQ(info.jointMinLimits[3], (NdArray<float, 3>{-kInf, -kInf, -kInf}));
    EXPECT_EQ(info.jointMaxLimits[3], kInf3);
    // Three revolute joints use offsets 0 to 2. The cycle joint adds no degrees of freedom, so its
    // range is empty and starts at the end, 3.
    EXPECT_EQ(info.dofInfos[3].offset, 3);
    EXPECT_EQ(info.dofInfos[3].GetSize(), 0);
    ASSERT_EQ(info.cycleJointLinks.size(), 1u);
    // The pair is stored child first, then parent.
    EXPECT_EQ(info.cycleJointLinks[0], (NdArray<int, 2>{2, 0}));
    // Link 2 appears twice as a child, once for its tree joint and once for the cycle joint.
    EXPECT_EQ(shape._jointsData->childLinks, (std::vector<int>{0, 1, 2, 2}));
    EXPECT_EQ(shape._jointsData->parentLinks, (std::vector<int>{-1, 0, 1, 0}));
    // the tree joints share the empty name; the cycle joint's name is empty too
    EXPECT_EQ(Strings(info.jointNames), (std::vector<std::string>{"joint_0", "joint_1", "joint_2", "joint_3"}));
    // Cycle joints add a joint entry but no link, so there are three transforms for four joints.
    EXPECT_EQ(info.linkTransforms.size(), 3u);
}

TEST(ArticulatedBodyShape, ALoneCycleJointKeepsThePrefixAsItsName) {
    ArticulatedActorParams params = Chain(2);
    params.joints[0].name = "hip";
    params.joints[1].name = "knee";
    ArticulatedCycleJointParams cycle;
    cycle.childLink = 1;
    cycle.parentLink = 0;
    params.cycles.emplace_back(cycle);
    Error error;
    const ArticulatedBodyShape shape(params, error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    // Only one name is empty here and nothing else is called "joint", so no number is added.
    EXPECT_EQ(Strings(shape.GetArticulatedShapeInfo().jointNames), (std::vector<std::string>{"hip", "knee", "joint"}));
}

TEST(ArticulatedBodyShape, NamesAreMadeUnique) {
    struct Case {
        std::vector<std::string> given;
        std::vector<std::string> expected;
    };
    // When a name repeats, its first use is numbered too. Numbers already in use are skipped: with
    // "a", "a_1", "a" the last becomes "a_2". Position matters: a later "a_1" gives way to the
    // second "a" and turns into "a_1_0", while "b_0" standing between two "b" keeps its name and
    // they become "b_1" and "b_2". An empty name counts as the prefix, so it collides with a given
    // "link".
    const Case cases[] = {
        {{"a", "a", "a"}, {"a_0", "a_1", "a_2"}},
        {{"a", "a_1", "a"}, {"a_0", "a_1", "a_2"}},
        {{"", ""}, {"link_0", "link_1"}},
        {{"x", "y", "z"}, {"x", "y", "z"}},
        {{"a", "a", "a_1"}, {"a_0", "a_1", "a_1_0"}},
        {{"b", "b_0", "b"}, {"b_1", "b_0", "b_2"}},
        {{"link", ""}, {"link_0", "link_1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given[0] + "," + c.given[1]);
        ArticulatedActorParams params = Chain(static_cast<int>(c.given.size()));
        for (size_t i = 0; i < c.given.size(); ++i) {
            params.links[i].name = c.given[i].c_str();
            params.joints[i].name = c.given[i].c_str();
        }
        Error error;
        const ArticulatedBodyShape shape(params, error);
        ASSERT_TRUE(error.IsOK()) << error.message;
        EXPECT_EQ(Strings(shape.GetArticulatedShapeInfo().linkNames), c.expected);
        // joints get the same treatment, with their own prefix for empty names
        std::vector<std::string> joints = c.expected;
        // Only the case of empty names differs between links and joints: replacing the four
        // letters of "link" turns "link_0" into "joint_0".
        for (std::string& name : joints)
            if (name.rfind("link_", 0) == 0 && c.given[0].empty()) name.replace(0, 4, "joint");
        // The case "link" with an empty name is left out, because for joints the empty name
        // becomes "joint" and no longer collides with "link".
        if (c.given[0] != "link") {
            EXPECT_EQ(Strings(shape.GetArticulatedShapeInfo().jointNames), joints);
        }
    }
}

TEST(ArticulatedBodyShape, RefusedDescriptionsReportTheFirstFailedCheck) {
    struct Case {
        const char* name;
        // A plain function pointer suffices because the lambdas capture nothing. Each edit works
        // on a fresh chain of three links.
        void (*edit)(ArticulatedActorParams&);
        const char* message;
    };
    const Case cases[] = {
        {"no links, two joints",
         [](ArticulatedActorParams& p) {
             // Clearing everything and then adding two joints breaks two rules at once, and the
             // missing links must be reported before the unequal counts.
             p = {};
             p.joints.resize(2);
         },
         "Articulated shape requires at least one link"},
        {"one link, two joints", [](ArticulatedActorParams& p) { p.joints.emplace_back(); },
         "Expected an equal number of joints and links."},
        {"tree joint of cycle type", [](ArticulatedActorParams& p) { p.joints[1].type = ArticulatedJointType::Cycle; },
         "Wrong joint type"},
        {"parent -2", [](ArticulatedActorParams& p) { p.links[2].parentLink = -2; }, "Unsupported parent index"},
        {"parent itself", [](ArticulatedActorParams& p) { p.links[1].parentLink = 1; }, "Parent must come before child"},
        {"parent later", [](ArticulatedActorParams& p) { p.links[0].parentLink = 2; }, "Parent must come before child"},
        {"cycle on one link",
         [](ArticulatedActorParams& p) {
             p.cycles.emplace_back();
             p.cycles[0].childLink = 1;
             p.cycles[0].parentLink = 1;
         },
         "Child and parent cannot be the same"},
        {"cycle child out of range",
         [](ArticulatedActorParams& p) {
             p.cycles.emplace_back();
             // The valid links are 0 to 2, so 3 is the first index past the end.
             p.cycles[0].childLink = 3;
             p.cycles[0].parentLink = 0;
         },
         "Wrong child index"},
        {"cycle parent out of range",
         [](ArticulatedActorParams& p) {
             p.cycles.emplace_back();
             p.cycles[0].childLink = 0;
             p.cycles[0].parentLink = 3;
         },
         "Wrong parent index"},
        {"cycle with defaults",
         [](ArticulatedActorParams& p) { p.cycles.emplace_back(); },
         "Wrong child index"},
        {"NaN axis", [](ArticulatedActorParams& p) { p.joints[2].axis = {0, kNaN, 1}; }, "Joint axes must be finite."},
        {"NaN axis after a bad transform",
         [](ArticulatedActorParams& p) {
             // The transform is bad as well, which shows that axes are checked before transforms.
             p.links[0].parentJointFromLink.translation[0] = kInf;
             p.joints[2].axis = {0, kNaN, 1};
         },
         "Joint axes must be finite."},
        {"infinite child transform",
         [](ArticulatedActorParams& p) { p.links[1].parentJointFromLink.rotation.x = kInf; },
         "Joint transforms must be finite."},
        {"NaN cycle transform",
         [](ArticulatedActorParams& p) {
             p.cycles.emplace_back();
             p.cycles[0].childLink = 2;
             p.cycles[0].parentLink = 0;
             p.cycles[0].jointFromChildLink.translation[2] = kNaN;
         },
         "Joint transforms must be finite."},
        {"NaN parent transform",
         [](ArticulatedActorParams& p) { p.joints[0].parentLinkFromJoint.translation[1] = kNaN; },
         "Joint transforms must be finite."},
        {"link transform overflows",
         [](ArticulatedActorParams& p) {
             // Each input is finite, as the largest float is about 3.4e38, so the input checks
             // pass. Composing link 1 adds 3e38 twice and overflows, which only a check on the
             // composed poses can catch.
             for (int k = 0; k < 3; ++k) p.joints[k].parentLinkFromJoint.translation[0] = 3e38f;
         },
         "Link transforms must be finite."},
        {"parent check before cycle check",
         [](ArticulatedActorParams& p) {
             // The default cycle added below would fail with "Wrong child index", so this message
             // shows that link parents are checked first.
             p.links[2].parentLink = 5;
             p.cycles.emplace_back();
         },
         "Parent must come before child"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ArticulatedActorParams params = Chain(3);
        c.edit(params);
        Error error;
        const ArticulatedBodyShape shape(params, error);
        EXPECT_STREQ(error.message, c.message);
        ExpectNoTables(shape);

        // The factory gets its own Error, since the first one already holds a message and would
        // stop the build before any check ran.
        Error viaFactory;
        EXPECT_EQ(GetArticulatedShape(params, viaFactory), nullptr);
        EXPECT_STREQ(viaFactory.message, c.message);
    }
}

TEST(ArticulatedBodyShape, AnEarlierErrorBuildsNothing) {
    Error error;
    // The error is set before construction. Valid params must then build nothing, and the earlier
    // message must survive both calls.
    error.SetFirstError("earlier", "here", 1);
    const ArticulatedBodyShape shape(Chain(2), error);
    ExpectNoTables(shape);
    EXPECT_STREQ(error.message, "earlier");
    EXPECT_EQ(GetArticulatedShape(Chain(2), error), nullptr);
    EXPECT_STREQ(error.message, "earlier");
}

TEST(ArticulatedBodyShape, GetArticulatedShapeSharesTheBuiltShape) {
    Error error;
    const std::shared_ptr<const ArticulatedBodyShape> shape = GetArticulatedShape(Chain(2), error);
    // The factory returns null on failure, so this must hold before the shape is read.
    ASSERT_NE(shape, nullptr);
    EXPECT_TRUE(error.IsOK());
    EXPECT_EQ(shape->GetArticulatedShapeInfo().linkTransforms.size(), 2u);
}

TEST(ArticulatedBodyShape, HasNoBoundingVolumeOrModelData) {
    Error error;
    const ArticulatedBodyShape shape(Chain(1), error);
    ASSERT_TRUE(error.IsOK());
    const BoundingVolume volume = shape.GetBoundingVolume(error);
    EXPECT_STREQ(error.message,
                 "Bounding volume is not available for an articulated shape (independent of the link meshes).");
    // std::get throws when another alternative is held, so the index is asserted first. Even with
    // the error set, the returned volume is a defined value: a sphere of radius zero at the
    // origin.
    ASSERT_EQ(volume.index(), 0u);
    EXPECT_EQ(std::get<Sphere>(volume).radius, 0.0f);
    EXPECT_EQ(std::get<Sphere>(volume).center, (NdArray<float, 3>{0, 0, 0}));

    // A second Error is needed because the first now holds the bounding volume message.
    Error modelError;
    const ModelData model = shape.GetModelData(modelError);
    EXPECT_STREQ(modelError.message, "Model data export not supported for articulated shapes.");
    EXPECT_FALSE(model.mesh.has_value());
    EXPECT_FALSE(model.sphere.has_value());
}

}  // namespace tavik_shape_articulated_test
}  // namespace tavik
