// Geometry kernels beside a scalar loop and beside Embree, on the same prebuilt inputs:
//   - trilinear sampling of 1e6 random points in a 128^3 grid: the eight-lane sampler beside a
//     plain scalar loop of the same interpolation;
//   - box-tree build and refit over 1e6 triangles: BvhTree<Aabb> beside rtcCommitScene (Embree
//     on 1 and on 8 threads), ours without a scheduler and on one of 7 workers and the caller;
//   - closest-triangle queries on 1e4 and 1e6 triangles: BvhTree<Aabb>::FindClosest beside
//     rtcPointQuery with a closest-point callback, and beside a brute force on 1e4;
//   - the mesh collider's point-contact search (closest triangle, sign, normal and the output
//     arrays) for 1e6 points near closed meshes of 1e4 and 1e5 triangles, beside rtcPointQuery
//     with the same closest-point callback, one thread each.
// Times are medians over repetitions (the sampler and its scalar loop run in turn). The RATIO lines
// give our time over the peer's.
#include "ratio_line.h"
#include <tavik_core/contact/contact_utils.h>
#include <tavik_core/geometry/bvh_tree.h>
#include <tavik_core/geometry/scalar_field_inl.h>
#include <tavik_core/geometry/triangular_mesh.h>
#include <tavik_core/utils/task_scheduler.h>

#include <embree3/rtcore.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

using tavik::Aabb;
using tavik::NdArray;
using V3 = NdArray<float, 3>;

// seconds of one run of f
double Seconds(const std::function<void()>& f) {
    // steady_clock never runs backwards, so a change of the system time cannot distort a run. The
    // std::function indirection costs one call per run, not one per element, because each measured
    // loop sits inside f.
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double MedianOf(std::vector<double> t) {
    // The vector is taken by value, so sorting leaves the caller's samples in order. With an odd
    // count this gives the middle sample, with an even count the upper of the two middle ones: 4
    // samples give t[2]. It must not be empty, so callers need at least one repetition.
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
}

// median seconds of `reps` runs of f, after one warm-up run
double Median(int reps, const std::function<void()>& f) {
    // Whatever f writes through its captures stays after the last run. Callers rely on that when
    // they compare results once the timing is over.
    f();
    std::vector<double> t;
    for (int r = 0; r < reps; ++r) t.push_back(Seconds(f));
    return MedianOf(t);
}

// median seconds of `reps` runs of f and of g taken in turn, after one warm-up run of each: the
// two see the same state of a shared machine, whose caches other work fills between runs
std::pair<double, double> MediansInTurn(int reps, const std::function<void()>& f, const std::function<void()>& g) {
    f(), g();
    std::vector<double> tf, tg;
    for (int r = 0; r < reps; ++r) tf.push_back(Seconds(f)), tg.push_back(Seconds(g));
    return {MedianOf(tf), MedianOf(tg)};
}

// ---- trilinear sampling

// The scalar loop: one point at a time, floor, clamp, eight loads, seven lerps.
void ScalarTrilinear(const tavik::DenseGrid3D<float>& g, const std::vector<V3>& points, std::vector<float>& out) {
    // Values are stored with z contiguous, then y, then x: sample (x, y, z) sits at (x * ny + y) *
    // nz + z.
    const int ny = g.dims[1], nz = g.dims[2];
    const float* v = g.values.data();
    for (size_t n = 0; n < points.size(); ++n) {
        int c[3];
        float f[3];
        for (int a = 0; a < 3; ++a) {
            // u is the position in cells from the lower bound: its floor names the cell and the
            // remainder is the weight. The last cell starts at dims - 2, so for 128 samples c is
            // at most 126 and the c + 1 neighbour stays at 127.
            const float u = (points[n][a] - g.bounds.min[a]) * g.invCellSize[a];
            const float fl = std::floor(u);
            const int last = g.dims[a] - 2;
            // The negated comparison also catches a NaN coordinate, which would otherwise reach
            // the cast to int below, where its result is undefined.
            if (!(fl >= 0)) {
                c[a] = 0, f[a] = 0;
            } else if (fl > float(last)) {
                // Past the end the weight is 1 in the last cell, which yields the outermost
                // sample. u = 127 with 128 samples lands here too: floor 127 exceeds 126, so c =
                // 126 and f = 1 select sample 127 without reading 128.
                c[a] = last, f[a] = 1;
            } else {
                c[a] = int(fl), f[a] = u - fl;
            }
        }
        // Offset of the cell's lowest corner. In a 128^3 grid, c = (1, 2, 3) gives (1 * 128 + 2) *
        // 128 + 3 = 16643. The products are taken in size_t, so large grids do not overflow int.
        const float* p = v + (size_t(c[0]) * size_t(ny) + size_t(c[1])) * size_t(nz) + size_t(c[2]);
        const auto lerp = [](float a, float b, float t) { return std::fma(t, b - a, a); };
        // Steps to the next y row and the next x slab: 128 and 16384 values in a 128^3 grid.
        const size_t dy = size_t(nz), dx = size_t(ny) * size_t(nz);
        // Interpolating along z first pairs values that are adjacent in memory. The eight corners
        // become four here, then two along y and one along x; the weights must keep that order,
        // f[2], f[1], f[0].
        const float a00 = lerp(p[0], p[1], f[2]), a01 = lerp(p[dy], p[dy + 1], f[2]);
        const float a10 = lerp(p[dx], p[dx + 1], f[2]), a11 = lerp(p[dx + dy], p[dx + dy + 1], f[2]);
        out[n] = lerp(lerp(a00, a01, f[1]), lerp(a10, a11, f[1]), f[0]);
    }
}

void BenchSampling() {
    const int n = 128;
    const Aabb box{{-1, -1, -1}, 1, {1, 1, 1}, 1};
    tavik::DynamicArray<float> values;
    for (int i = 0; i < n * n * n; ++i) values.emplace_back(std::sin(0.001f * float(i)));
    const tavik::DenseGrid3D<float> grid({n, n, n}, box, box, std::move(values));
    std::mt19937 rng(1);
    // The points are drawn over the same box the grid is built on, so the timing reflects ordinary
    // interpolation and hardly touches the scalar loop's clamping branches.
    std::uniform_real_distribution<float> u(-1, 1);
    std::vector<V3> points(1000000);
    for (V3& p : points) p = {u(rng), u(rng), u(rng)};
    // Both outputs are sized before timing, so the scalar loop can write by index and no
    // allocation of theirs is measured.
    std::vector<float> ours(points.size()), scalar(points.size());
    const auto [tOurs, tScalar] = MediansInTurn(
        15, [&] { grid.TrilinearSample(points, ours, tavik::TrilinearSamplerOptions<tavik::GridExtrapolation::Interior>{}); },
        [&] { ScalarTrilinear(grid, points, scalar); });
    double maxDiff = 0;
    for (size_t i = 0; i < points.size(); ++i) maxDiff = std::max(maxDiff, double(std::fabs(ours[i] - scalar[i])));
    std::printf("trilinear 1e6 points in 128^3: eight lanes %.2f ms, scalar loop %.2f ms (largest difference %g)\n",
                tOurs * 1e3, tScalar * 1e3, maxDiff);
    PrintRatio("trilinear_sampling", tOurs / tScalar, 0.25);
}

// ---- triangle meshes

// A bumpy latitude-longitude sphere of about `count` triangles.
struct Soup {
    std::vector<V3> x;
    std::vector<NdArray<int, 3>> t;
};
// Splits the count into about as many rings as segments. For 10000: 70 rings and 71 segments,
// giving 2 * 71 * (70 - 1) = 9798 triangles and 2 + 69 * 71 = 4901 vertices, so the count is
// approximate. The minimum of 3 for each keeps a tiny request a closed solid.
Soup BumpySphere(int count) {
    const int rings = std::max(3, int(std::sqrt(count / 2.0))), segments = std::max(3, count / (2 * rings));
    Soup s;
    // The radius stays within 0.95 to 1.05. Five whole waves around phi make the surface meet
    // itself at the seam, and the bump vanishes at both poles, where one vertex has to serve every
    // phi.
    const auto r = [](double theta, double phi) { return 1 + 0.05 * std::sin(7 * theta) * std::cos(5 * phi); };
    s.x.push_back({0, 0, float(r(0, 0))});
    for (int i = 1; i < rings; ++i)
        for (int j = 0; j < segments; ++j) {
            const double th = M_PI * i / rings, ph = 2 * M_PI * j / segments, rad = r(th, ph);
            s.x.push_back({float(rad * std::sin(th) * std::cos(ph)), float(rad * std::sin(th) * std::sin(ph)), float(rad * std::cos(th))});
        }
    s.x.push_back({0, 0, float(-r(M_PI, 0))});
    const int south = int(s.x.size()) - 1;
    // Index of vertex j on ring i, counted from 1 because vertex 0 is the north pole. The modulo
    // joins the last segment to the first: with 71 segments, at(1, 71) is 1 again and at(2, 0) is
    // 72. Without it the mesh would have an open seam.
    const auto at = [&](int i, int j) { return 1 + (i - 1) * segments + (j % segments); };
    // Triangles in both caps and in the bands wind counter-clockwise seen from outside, so their
    // normals point outwards. An edit to one of these loops must keep that order.
    for (int j = 0; j < segments; ++j) s.t.push_back({0, at(1, j), at(1, j + 1)});
    // Each quad between ring i and ring i + 1 is split along the same diagonal. The last full ring
    // is rings - 1, hence the bound on i + 1.
    for (int i = 1; i + 1 < rings; ++i)
        for (int j = 0; j < segments; ++j) {
            s.t.push_back({at(i, j), at(i + 1, j), at(i + 1, j + 1)});
            s.t.push_back({at(i, j), at(i + 1, j + 1), at(i, j + 1)});
        }
    for (int j = 0; j < segments; ++j) s.t.push_back({at(rings - 1, j), south, at(rings - 1, j + 1)});
    return s;
}

// ---- Embree

struct EmbreeScene {
    // The three handles are references owned by this object and given back in the destructor.
    RTCDevice device = nullptr;
    RTCScene scene = nullptr;
    RTCGeometry geometry = nullptr;
    // Points into the vertex buffer that Embree allocated and owns, three floats per vertex. It is
    // not freed here and must not be used after the geometry is gone; after a write, the buffer
    // has to be marked as updated and the geometry and scene committed again.
    float* vertices = nullptr;

    // Prepares everything up to the attached geometry but leaves the scene uncommitted. Commit()
    // must run before any query, since that is where the tree is built.
    EmbreeScene(const Soup& s, int threads, RTCBuildQuality quality) {
        const std::string config = "threads=" + std::to_string(threads);
        device = rtcNewDevice(config.c_str());
        scene = rtcNewScene(device);
        // a refit scene is a dynamic one whose geometry keeps its tree between commits
        if (quality == RTC_BUILD_QUALITY_REFIT) {
            rtcSetSceneFlags(scene, RTC_SCENE_FLAG_DYNAMIC);
            rtcSetSceneBuildQuality(scene, RTC_BUILD_QUALITY_LOW);
        }
        geometry = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_TRIANGLE);
        rtcSetGeometryBuildQuality(geometry, quality);
        vertices = static_cast<float*>(
            rtcSetNewGeometryBuffer(geometry, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3, 3 * sizeof(float), s.x.size()));
        for (size_t i = 0; i < s.x.size(); ++i)
            for (int k = 0; k < 3; ++k) vertices[3 * i + size_t(k)] = s.x[i][k];
        auto* index = static_cast<unsigned*>(
            rtcSetNewGeometryBuffer(geometry, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3, 3 * sizeof(unsigned), s.t.size()));
        // Triangles keep the soup's order and the scene holds a single geometry, so a primID from
        // Embree is directly an index into s.t.
        for (size_t i = 0; i < s.t.size(); ++i)
            for (int k = 0; k < 3; ++k) index[3 * i + size_t(k)] = unsigned(s.t[i][k]);
        // The geometry's buffers and settings take effect only with this commit, which must come
        // before the scene's own.
        rtcCommitGeometry(geometry);
        rtcAttachGeometry(scene, geometry);
    }
    void Commit() { rtcCommitScene(scene); }
    // Embree counts references and the scene holds its own on the attached geometry, so releasing
    // ours first does not pull it from under the scene.
    ~EmbreeScene() {
        rtcReleaseGeometry(geometry);
        rtcReleaseScene(scene);
        rtcReleaseDevice(device);
    }
};

// closest point on triangle (a, b, c) to p, by its Voronoi regions (Ericson 2005, 5.1.5)
V3 ClosestOnTriangle(const V3& p, const V3& a, const V3& b, const V3& c) {
    const auto sub = [](const V3& u, const V3& v) { return V3{u[0] - v[0], u[1] - v[1], u[2] - v[2]}; };
    const auto dot = [](const V3& u, const V3& v) { return u[0] * v[0] + u[1] * v[1] + u[2] * v[2]; };
    const auto at = [&](const V3& o, const V3& d1, float s, const V3& d2, float t) {
        return V3{o[0] + s * d1[0] + t * d2[0], o[1] + s * d1[1] + t * d2[1], o[2] + s * d1[2] + t * d2[2]};
    };
    // The six dot products d1 to d6 project p, seen from each corner in turn, onto the edges ab
    // and ac. They suffice to decide every region, so no normal and no division is needed until
    // the region is known.
    const V3 ab = sub(b, a), ac = sub(c, a), ap = sub(p, a);
    const float d1 = dot(ab, ap), d2 = dot(ac, ap);
    if (d1 <= 0 && d2 <= 0) return a;
    const V3 bp = sub(p, b);
    const float d3 = dot(ab, bp), d4 = dot(ac, bp);
    if (d3 >= 0 && d4 <= d3) return b;
    // vc, and vb and va below, are the unnormalised barycentric weights of c, b and a. A weight of
    // zero or less means the projection lies on or beyond the opposite edge. With a = (0,0,0), b =
    // (1,0,0), c = (0,1,0) and p = (0.5,-1,0), vc is -1 and d1 / (d1 - d3) = 0.5 / 1 picks the
    // middle of ab.
    const float vc = d1 * d4 - d3 * d2;
    if (vc <= 0 && d1 >= 0 && d3 <= 0) return at(a, ab, d1 / (d1 - d3), ac, 0);
    const V3 cp = sub(p, c);
    const float d5 = dot(ab, cp), d6 = dot(ac, cp);
    if (d6 >= 0 && d5 <= d6) return c;
    const float vb = d5 * d2 - d1 * d6;
    if (vb <= 0 && d2 >= 0 && d6 <= 0) return at(a, ab, 0, ac, d2 / (d2 - d6));
    const float va = d3 * d6 - d5 * d4;
    if (va <= 0 && (d4 - d3) >= 0 && (d5 - d6) >= 0) {
        // Fraction of the way from b to c: d4 - d3 is the projection of p - b onto bc, and d5 - d6
        // that of p - c onto the reverse direction.
        const float w = (d4 - d3) / ((d4 - d3) + (d5 - d6));
        return at(b, sub(c, b), w, ab, 0);
    }
    // The projection falls inside the triangle. For the same triangle and p = (0.25, 0.25, 1), va
    // = 0.5 and vb = vc = 0.25, so denom is 1 and the result is (0.25, 0.25, 0).
    const float denom = 1 / (va + vb + vc);
    return at(a, ab, vb * denom, ac, vc * denom);
}

// State of one query, handed to the callback through userPtr. The soup is borrowed and must be the
// one the scene was built from; primID stays invalid until a triangle is accepted.
struct ClosestQuery {
    const Soup* soup;
    unsigned primID = RTC_INVALID_GEOMETRY_ID;
};

// Called for each candidate triangle the traversal reaches. Shrinking the radius and returning
// true tells Embree to cull with the smaller sphere: after a hit at 0.3, a triangle at 0.5 is
// refused and boxes farther than 0.3 are skipped. Returning false means the radius is unchanged.
bool ClosestCallback(RTCPointQueryFunctionArguments* args) {
    auto* q = static_cast<ClosestQuery*>(args->userPtr);
    const NdArray<int, 3>& t = q->soup->t[args->primID];
    const V3 p{args->query->x, args->query->y, args->query->z};
    const V3 c = ClosestOnTriangle(p, q->soup->x[size_t(t[0])], q->soup->x[size_t(t[1])], q->soup->x[size_t(t[2])]);
    const float d = std::sqrt((p[0] - c[0]) * (p[0] - c[0]) + (p[1] - c[1]) * (p[1] - c[1]) + (p[2] - c[2]) * (p[2] - c[2]));
    // The strict comparison keeps the first of several equally near triangles, and its negated
    // form also refuses a NaN distance.
    if (!(d < args->query->radius)) return false;
    args->query->radius = d;
    q->primID = args->primID;
    return true;
}

// ---- build, refit and closest point

void BenchBuildAndRefit(const Soup& s) {
    const auto mesh = std::make_shared<tavik::TriangularMesh>(s.x, s.t);
    std::printf("mesh of %zu triangles\n", s.t.size());
    // A separate copy to deform, which leaves s.x, the source of the Embree scenes below, in its
    // original shape.
    std::vector<V3> moved(s.x);
    tavik::TriangularMeshBvhObject<Aabb> object(mesh, moved);
    const double tBuild = Median(3, [&] { tavik::BvhTree<Aabb> tree(&object, tavik::BvhTreeParams{}); });
    // This tree is built outside the timing and serves both refit measurements.
    tavik::BvhTree<Aabb> tree(&object, tavik::BvhTreeParams{});
    for (size_t i = 0; i < moved.size(); ++i) moved[i][0] += 0.01f * std::sin(float(i));
    const double tRefit1 = Median(5, [&] { tree.Refit(); });
    double tRefit8 = 0, tBuild8 = 0;
    {
        // The scheduler is not passed to the calls below; its existence is all that sets them
        // apart from the runs above, so the single-thread figures must be taken before it. The
        // block ends its life before Embree is timed, so that the two thread pools do not compete.
        tavik::TaskScheduler scheduler(7);
        tBuild8 = Median(3, [&] { tavik::BvhTree<Aabb> tree8(&object, tavik::BvhTreeParams{}); });
        tRefit8 = Median(5, [&] { tree.Refit(); });
    }
    double tEmbree[2] = {0, 0}, tEmbreeRefit[2] = {0, 0};
    const int threads[2] = {1, 8};
    for (int k = 0; k < 2; ++k) {
        // Each run makes a new device and scene, so the time takes in device creation, the buffer
        // copies and the release as well as the commit.
        tEmbree[k] = Median(3, [&] {
            EmbreeScene scene(s, threads[k], RTC_BUILD_QUALITY_MEDIUM);
            scene.Commit();
        });
        EmbreeScene refit(s, threads[k], RTC_BUILD_QUALITY_REFIT);
        // The first commit builds the tree and stays untimed; the timed commits below then have
        // something to refit.
        refit.Commit();
        tEmbreeRefit[k] = Median(5, [&] {
            // A small change gives each commit new data. The coordinate is the north pole's x,
            // which starts at 0, so adding 1e-6 is not lost to rounding. The order matters: write,
            // mark the buffer, commit the geometry, commit the scene.
            refit.vertices[0] += 1e-6f;
            rtcUpdateGeometryBuffer(refit.geometry, RTC_BUFFER_TYPE_VERTEX, 0);
            rtcCommitGeometry(refit.geometry);
            refit.Commit();
        });
    }
    std::printf("build: ours %.1f ms on 1 thread, %.1f ms on 8; Embree %.1f ms on 1, %.1f ms on 8\n", tBuild * 1e3,
                tBuild8 * 1e3, tEmbree[0] * 1e3, tEmbree[1] * 1e3);
    std::printf("refit: ours %.1f ms on 1 thread, %.1f ms on 8; Embree %.1f ms on 1, %.1f ms on 8\n", tRefit1 * 1e3,
                tRefit8 * 1e3, tEmbreeRefit[0] * 1e3, tEmbreeRefit[1] * 1e3);
    PrintRatio("bvh_build_1e6_1_thread", tBuild / tEmbree[0], 2.0);
    PrintRatio("bvh_build_1e6_8_threads", tBuild8 / tEmbree[1], 2.0);
}

void BenchClosest(const Soup& s, const char* name, bool bruteForce) {
    const auto mesh = std::make_shared<tavik::TriangularMesh>(s.x, s.t);
    tavik::TriangularMeshBvhObject<Aabb> object(mesh, {});
    const tavik::BvhTree<Aabb> tree(&object, tavik::BvhTreeParams{});
    // Queries run on the calling thread for both libraries, and both trees are built before the
    // clock starts.
    EmbreeScene scene(s, 1, RTC_BUILD_QUALITY_MEDIUM);
    scene.Commit();
    // query points scattered around the surface
    std::mt19937 rng(7);
    // The surface lies between radius 0.95 and 1.05, so this cube yields points inside the mesh as
    // well as outside.
    std::uniform_real_distribution<float> u(-1.3f, 1.3f);
    std::vector<V3> queries(10000);
    for (V3& q : queries) q = {u(rng), u(rng), u(rng)};
    std::vector<int> ours(queries.size()), theirs(queries.size()), brute(queries.size());
    const double tOurs = Median(3, [&] {
        for (size_t i = 0; i < queries.size(); ++i) ours[i] = tree.FindClosest(queries[i], nullptr);
    });
    const double tEmbree = Median(3, [&] {
        for (size_t i = 0; i < queries.size(); ++i) {
            // The fields are the position, the time and the radius. The query is made anew each
            // time because the callback shrinks its radius; a reused one would start with the
            // previous point's distance and could miss its own triangle.
            RTCPointQuery query{queries[i][0], queries[i][1], queries[i][2], 0, std::numeric_limits<float>::infinity()};
            RTCPointQueryContext context;
            rtcInitPointQueryContext(&context);
            ClosestQuery user{&s};
            rtcPointQuery(scene.scene, &query, &context, ClosestCallback, &user);
            theirs[i] = int(user.primID);
        }
    });
    int disagree = 0;
    for (size_t i = 0; i < queries.size(); ++i) {
        // ties between triangles sharing the closest vertex or edge may pick either
        const float a = object.GetDistanceSqr(queries[i], ours[i]), b = object.GetDistanceSqr(queries[i], theirs[i]);
        disagree += std::fabs(a - b) > 1e-5f * (1 + b);
    }
    std::printf("closest point, %s triangles, %zu queries: ours %.2f us, Embree %.2f us per query (%d distances differ)\n", name,
                queries.size(), tOurs / double(queries.size()) * 1e6, tEmbree / double(queries.size()) * 1e6, disagree);
    if (bruteForce) {
        // the first 2000 queries: the brute force is slow
        const size_t count = 2000;
        // The time is divided by count, not by the number of queries, when it is printed per
        // query.
        const double tBrute = Median(3, [&] {
            for (size_t i = 0; i < count; ++i) brute[i] = tavik::ClosestFacePointTriangularMesh(queries[i], s.x, s.t);
        });
        std::printf("closest point, %s triangles: brute force %.2f us per query\n", name, tBrute / double(count) * 1e6);
    }
    PrintRatio(std::string("closest_point_") + name, tOurs / tEmbree, 1.0);
}

// Points of a shell around the unit sphere (radius 0.9 to 1.1), where contact samples meet a
// collider of about that size.
std::vector<V3> ShellPoints(size_t count) {
    std::mt19937 rng(3);
    std::normal_distribution<float> g;
    std::uniform_real_distribution<float> r(0.9f, 1.1f);
    std::vector<V3> points(count);
    for (V3& p : points) {
        // Three independent normal values have no preferred direction, so dividing by their length
        // spreads points evenly over the sphere; values uniform in a cube would crowd towards its
        // corners. For d = (3, 0, 4) and a drawn radius of 1, s is 0.2 and the point is (0.6, 0,
        // 0.8).
        const V3 d{g(rng), g(rng), g(rng)};
        const float s = r(rng) / std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        p = {d[0] * s, d[1] * s, d[2] * s};
    }
    return points;
}

void BenchMeshCollider(const Soup& s, const char* name) {
    tavik::MeshColliderBvh<Aabb> collider(std::make_shared<tavik::TriangularMesh>(s.x, s.t));
    collider.Initialize(false);
    EmbreeScene scene(s, 1, RTC_BUILD_QUALITY_MEDIUM);
    scene.Commit();
    const std::vector<V3> points = ShellPoints(1000000);
    tavik::ContactDetectionParams params;
    // No point is to be dropped for being too far away. The check after the timing reads
    // sdfInfo.distances[i] as the distance of points[i], which relies on one contact per point in
    // the same order; a finite limit could shift the entries.
    params.contactDistance = std::numeric_limits<float>::infinity();
    tavik::DynamicArray<int> indices;
    tavik::DynamicArray<V3> positions;
    tavik::SdfInfo sdfInfo;
    bool unitGradients = false;
    const double tOurs = Median(3, [&] {
        // the mesh search appends: start each run empty, capacity kept
        indices.clear(), positions.clear(), sdfInfo.resize(0);
        tavik::FindPointContactsT(tavik::Span<const V3>(points.data(), points.size()), &collider, params, tavik::TransformRT{},
                                  indices, positions, sdfInfo, unitGradients);
    });
    std::vector<unsigned> theirs(points.size());
    const double tEmbree = Median(3, [&] {
        for (size_t i = 0; i < points.size(); ++i) {
            RTCPointQuery query{points[i][0], points[i][1], points[i][2], 0, std::numeric_limits<float>::infinity()};
            RTCPointQueryContext context;
            rtcInitPointQueryContext(&context);
            ClosestQuery user{&s};
            rtcPointQuery(scene.scene, &query, &context, ClosestCallback, &user);
            theirs[i] = user.primID;
        }
    });
    int differ = 0;
    // Packs a point into four lanes with the unused last one set to zero, the form the distance
    // kernel takes.
    const auto lanes = [](const V3& v) { return tavik::Simd<float, 4>::Set(v[0], v[1], v[2], 0); };
    for (size_t i = 0; i < points.size(); ++i) {
        const NdArray<int, 3>& t = s.t[theirs[i]];
        // Measures the distance to Embree's triangle afresh with the library's own kernel, so a
        // difference points to the choice of triangle or to our distance, not to the callback's
        // arithmetic. The kernel returns a square, read from lane 0.
        const float d = std::sqrt(tavik::VDistancePointTriangleSqr(lanes(points[i]), lanes(s.x[size_t(t[0])]),
                                                                   lanes(s.x[size_t(t[1])]), lanes(s.x[size_t(t[2])]))[0]);
        // Our distances carry a sign for inside and outside, so only magnitudes are compared; the
        // sign itself is not checked here.
        differ += std::fabs(std::fabs(sdfInfo.distances[i]) - d) > 1e-5f;
    }
    std::printf("mesh collider, %s triangles, %zu points: ours %.1f ms, Embree %.1f ms (%zu contacts, %d distances differ)\n",
                name, points.size(), tOurs * 1e3, tEmbree * 1e3, indices.size(), differ);
    PrintRatio(std::string("mesh_collider_query_") + name, tOurs / tEmbree, 1.3);
}

}  // namespace

// The large mesh is generated once and shared by the build and closest-point benchmarks. Names
// such as "1e4" are nominal: the small mesh has 9798 triangles. Only the small mesh gets the brute
// force, whose cost grows with the triangle count.
int main() {
    BenchSampling();
    const Soup small = BumpySphere(10000), large = BumpySphere(1000000);
    BenchBuildAndRefit(large);
    BenchClosest(small, "1e4", true);
    BenchClosest(large, "1e6", false);
    BenchMeshCollider(small, "1e4");
    BenchMeshCollider(BumpySphere(100000), "1e5");
    return 0;
}
