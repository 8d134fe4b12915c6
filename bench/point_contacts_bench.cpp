// The chunked point-contact search against a triangle-mesh collider (a sphere of 10,000
// triangles, radius 1) for 1e6 points in the shell within 0.1 of its surface: ours on 8 workers
// (FindPointContactsParallel) beside Embree 3's closest-point query (rtcPointQuery with a
// closest-point-on-triangle callback, query radius 0.1) on 8 threads; also ours on the calling
// thread alone. Every point of the shell lies within the radius of the surface, so both find the
// closest triangle of every point; ours also gives the sign and the normal.
#include "ratio_line.h"

#include <tavik_core/contact/contact_utils.h>
#include <tavik_core/geometry/triangular_mesh.h>
#include <tavik_core/utils/task_scheduler.h>

#include <embree3/rtcore.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <random>
#include <thread>
#include <vector>

namespace {

using namespace tavik;
using V3 = NdArray<float, 3>;
using Clock = std::chrono::steady_clock;

constexpr int kPoints = 1000000;
constexpr int kRings = 50, kSegments = 100;  // 2 x 50 x 100 = 10,000 triangles
constexpr float kRadius = 0.1f;
constexpr int kThreads = 8;
// Timed runs per measurement; Best makes one more, untimed, before them.
constexpr int kRepeats = 5;

// Vertices and index triples into x. Both sides get their geometry from this one mesh, and the
// Embree callback reads it again on each candidate, so it has to outlive the queries.
struct SphereMesh {
    std::vector<V3> x;
    std::vector<NdArray<int, 3>> triangles;
};

// a latitude-longitude sphere of radius 1, poles shared
SphereMesh MakeSphere() {
    SphereMesh s;
    const float pi = 3.14159265f;
    // 51 rings of 100 vertices, 5,100 in all: ring r starts at index r * kSegments, which the
    // index arithmetic below relies on.
    for (int r = 0; r <= kRings; ++r)
        for (int g = 0; g < kSegments; ++g) {
            const float theta = pi * float(r) / kRings, phi = 2 * pi * float(g) / kSegments;
            s.x.push_back({std::sin(theta) * std::cos(phi), std::cos(theta), std::sin(theta) * std::sin(phi)});
        }
    for (int r = 0; r < kRings; ++r)
        for (int g = 0; g < kSegments; ++g) {
            // The modulo closes each ring: for r = 0, g = 99 the quad is a = 99, b = 0, c = 199, d
            // = 100. Both triangles of a quad share the edge b-c and wind the same way round.
            const int a = r * kSegments + g, b = r * kSegments + (g + 1) % kSegments;
            const int c = a + kSegments, d = b + kSegments;
            s.triangles.push_back({a, c, b});
            s.triangles.push_back({b, c, d});
        }
    return s;
}

// points uniformly in direction, at radii in [0.9, 1.1]
std::vector<V3> ShellPoints() {
    // The fixed seed gives the same points on every run. Three independent normal samples, once
    // normalised, point uniformly in direction, which three uniform coordinates would not.
    std::mt19937 engine(7);
    std::normal_distribution<float> normal;
    // The factor 0.9 keeps the radii within 0.91 to 1.09. The flat triangles sink about 0.001
    // below the unit sphere at mid-facet, so a point at the full 1.1 could lie farther than
    // kRadius from the mesh.
    std::uniform_real_distribution<float> radius(1 - 0.9f * kRadius, 1 + 0.9f * kRadius);
    std::vector<V3> p(kPoints);
    for (V3& q : p) {
        const float x = normal(engine), y = normal(engine), z = normal(engine);
        // One factor both normalises the direction and scales it to the drawn radius.
        const float s = radius(engine) / std::sqrt(x * x + y * y + z * z);
        q = {x * s, y * s, z * s};
    }
    return p;
}

// Seconds of the fastest of kRepeats runs. The untimed first call takes one-off costs such as
// growing the output arrays, and the minimum drops runs disturbed by other load. The callable runs
// six times, so it has to overwrite its results rather than add to them.
template <typename F>
double Best(F&& run) {
    run();
    double best = 1e30;
    for (int r = 0; r < kRepeats; ++r) {
        const auto start = Clock::now();
        run();
        best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
    }
    return best;
}

// --- the peer: Embree's point query with the closest point on each candidate triangle ---

struct Vec {
    float x, y, z;
};
Vec Sub(Vec a, Vec b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
// A scaled sum, a + s * b, used to step from a vertex along an edge.
Vec Add(Vec a, Vec b, float s) { return {a.x + s * b.x, a.y + s * b.y, a.z + s * b.z}; }
float Dot(Vec a, Vec b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// closest point of triangle abc to p by its Voronoi regions (Ericson, Real-Time Collision
// Detection, 5.1.5)
Vec ClosestOnTriangle(Vec p, Vec a, Vec b, Vec c) {
    // d1 to d6 are the projections of p, seen from a, b and c in turn, on the edges ab and ac.
    // Their signs settle the vertex regions, and the products vc, vb and va the edge regions.
    const Vec ab = Sub(b, a), ac = Sub(c, a), ap = Sub(p, a);
    const float d1 = Dot(ab, ap), d2 = Dot(ac, ap);
    if (d1 <= 0 && d2 <= 0) return a;
    const Vec bp = Sub(p, b);
    const float d3 = Dot(ab, bp), d4 = Dot(ac, bp);
    if (d3 >= 0 && d4 <= d3) return b;
    const float vc = d1 * d4 - d3 * d2;
    // d1 - d3 equals ab . ab, so the quotient is the fraction of the edge to walk. With a =
    // (0,0,0), b = (1,0,0), c = (0,1,0) and p = (0.25,-1,0): d1 = 0.25, d3 = -0.75, vc = -1, and
    // the result is (0.25,0,0).
    if (vc <= 0 && d1 >= 0 && d3 <= 0) return Add(a, ab, d1 / (d1 - d3));
    const Vec cp = Sub(p, c);
    const float d5 = Dot(ab, cp), d6 = Dot(ac, cp);
    if (d6 >= 0 && d5 <= d6) return c;
    const float vb = d5 * d2 - d1 * d6;
    if (vb <= 0 && d2 >= 0 && d6 <= 0) return Add(a, ac, d2 / (d2 - d6));
    const float va = d3 * d6 - d5 * d4;
    if (va <= 0 && d4 - d3 >= 0 && d5 - d6 >= 0) return Add(b, Sub(c, b), (d4 - d3) / ((d4 - d3) + (d5 - d6)));
    // Inside the face, va, vb and vc are unnormalised barycentric weights. For the same triangle
    // and p = (0.25,0.25,1) they are 0.5, 0.25 and 0.25, giving (0.25,0.25,0).
    const float denom = 1 / (va + vb + vc);
    return Add(Add(a, ab, vb * denom), ac, vc * denom);
}

// State of one point's query, handed to the callback through userPtr: best2 is a squared distance,
// and triangle stays -1 until a candidate is accepted.
struct QueryResult {
    const SphereMesh* sphere;
    float best2;
    int triangle;
};

bool ClosestPointCallback(RTCPointQueryFunctionArguments* args) {
    auto* result = static_cast<QueryResult*>(args->userPtr);
    // primID indexes the triangles directly because the index buffer was filled in the same order,
    // and the scene holds a single geometry.
    const NdArray<int, 3>& t = result->sphere->triangles[args->primID];
    const auto v = [&](int i) { return Vec{result->sphere->x[size_t(i)][0], result->sphere->x[size_t(i)][1], result->sphere->x[size_t(i)][2]}; };
    const Vec p{args->query->x, args->query->y, args->query->z};
    const Vec q = ClosestOnTriangle(p, v(t[0]), v(t[1]), v(t[2]));
    const Vec d = Sub(p, q);
    const float d2 = Dot(d, d);
    // A tie keeps the earlier triangle; false tells Embree that the radius is unchanged.
    if (d2 >= result->best2) return false;
    result->best2 = d2;
    result->triangle = int(args->primID);
    // shrink the query to the closest distance so far
    args->query->radius = std::sqrt(d2);
    // True reports the smaller radius, so the traversal can skip subtrees beyond it.
    return true;
}

// Owns the device and scene, but only refers to the sphere.
struct Embree {
    explicit Embree(const SphereMesh& sphere) : sphere(sphere) {
        device = rtcNewDevice(nullptr);
        scene = rtcNewScene(device);
        RTCGeometry geometry = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_TRIANGLE);
        auto* v = static_cast<float*>(rtcSetNewGeometryBuffer(geometry, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3,
                                                              3 * sizeof(float), sphere.x.size()));
        for (size_t i = 0; i < sphere.x.size(); ++i)
            for (int k = 0; k < 3; ++k) v[3 * i + size_t(k)] = sphere.x[i][size_t(k)];
        auto* t = static_cast<unsigned*>(rtcSetNewGeometryBuffer(geometry, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3,
                                                                 3 * sizeof(unsigned), sphere.triangles.size()));
        for (size_t i = 0; i < sphere.triangles.size(); ++i)
            for (int k = 0; k < 3; ++k) t[3 * i + size_t(k)] = unsigned(sphere.triangles[i][size_t(k)]);
        // The buffers must be filled before this commit, and the geometry attached before the
        // scene's commit, which builds the acceleration structure.
        rtcCommitGeometry(geometry);
        rtcAttachGeometry(scene, geometry);
        // The scene holds its own reference after the attach, so the local one can go.
        rtcReleaseGeometry(geometry);
        rtcCommitScene(scene);
    }
    ~Embree() {
        rtcReleaseScene(scene);
        rtcReleaseDevice(device);
    }
    // the closest triangle of points [first, last), -1 when none is within the radius
    void Query(const std::vector<V3>& points, size_t first, size_t last, std::vector<int>& closest) const {
        RTCPointQueryContext context;
        rtcInitPointQueryContext(&context);
        for (size_t i = first; i < last; ++i) {
            // The callback shrinks the radius, so each point needs a fresh query. best2 starts at
            // the square of the same radius. Threads share the scene but write disjoint ranges of
            // closest, which the caller has sized beforehand.
            RTCPointQuery query{points[i][0], points[i][1], points[i][2], 0, kRadius};
            QueryResult result{&sphere, kRadius * kRadius, -1};
            rtcPointQuery(scene, &query, &context, ClosestPointCallback, &result);
            closest[i] = result.triangle;
        }
    }
    const SphereMesh& sphere;
    RTCDevice device;
    RTCScene scene;
};

}  // namespace

int main() {
    const SphereMesh sphere = MakeSphere();
    const std::vector<V3> points = ShellPoints();
    MeshColliderBvh<Aabb> collider(std::make_shared<const TriangularMesh>(
        Span<const V3>(sphere.x.data(), sphere.x.size()),
        Span<const NdArray<int, 3>>(sphere.triangles.data(), sphere.triangles.size())));
    collider.Initialize(false);
    ContactDetectionParams params;
    params.contactDistance = kRadius;
    DynamicArray<int> indices;
    DynamicArray<V3> positions;
    SdfInfo sdf;
    bool unit = false;
    const auto ours = [&] {
        FindPointContactsParallel(Span<const V3>(points.data(), points.size()), &collider, params, TransformRT{}, indices,
                                  positions, sdf, unit, 5000);
    };
    // No scheduler exists yet, so this measures the calling thread alone.
    const double one = Best(ours);
    // Read now, because the 8-worker runs reuse indices.
    const size_t oursFound = indices.size();
    double eight = 0;
    {
        // The scope ends the scheduler before Embree is timed, so its workers cannot compete with
        // Embree's threads.
        TaskScheduler scheduler(kThreads);
        eight = Best(ours);
    }

    const Embree embree(sphere);
    std::vector<int> closest(points.size());
    const double peer = Best([&] {
        std::vector<std::thread> threads;
        // Rounded up so that no point is left over: 125,000 each here. The clamps below matter for
        // uneven counts: 10 points would give 2 per thread and empty ranges to the last three.
        // Starting and joining the threads is part of the measured time; building the scene is
        // not.
        const size_t per = (points.size() + kThreads - 1) / kThreads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&, t] {
                embree.Query(points, std::min(points.size(), per * size_t(t)), std::min(points.size(), per * size_t(t + 1)),
                             closest);
            });
        for (std::thread& thread : threads) thread.join();
    });
    const size_t peerFound = size_t(std::count_if(closest.begin(), closest.end(), [](int c) { return c >= 0; }));
    std::printf("point contacts: %d points against %zu triangles, query distance %.2f\n", kPoints, sphere.triangles.size(),
                double(kRadius));
    std::printf("  ours: 1 thread %.1f ms, %d workers %.1f ms (1 / %d workers %.2f), %zu contacts\n", one * 1e3, kThreads,
                eight * 1e3, kThreads, one / eight, oursFound);
    std::printf("  Embree rtcPointQuery on %d threads: %.1f ms, %zu points with a closest triangle\n", kThreads, peer * 1e3,
                peerFound);
    // Below 1 means that ours on the scheduler is faster than Embree.
    PrintRatio("point_contacts_parallel_vs_embree", eight / peer, 1.3);
    return 0;
}
