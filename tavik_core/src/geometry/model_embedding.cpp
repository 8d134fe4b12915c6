/*
 * Ties each visual node to the four nodes of a nearby tetrahedron of the simulation mesh, with
 * barycentric weights. GenerateVisualMeshEmbedding checks both meshes, builds a bounding volume
 * tree over the tetrahedra and lets EmbedAll share the nodes out between threads. The result is
 * stored in the visual mesh only at the end, so refused input leaves the model as it was.
 */
#include <tavik_core/geometry/bvh_tree.h>
#include <tavik_core/geometry/model_utils.h>
#include <tavik_core/geometry/tetrahedral_mesh.h>
#include <tavik_core/utils/log.h>
#include <tavik_core/utils/task_scheduler.h>
#include <tavik_core/utils/task_semaphore.h>

#include <tavik_core/geometry/vec3.h>

#include <algorithm>
#include <limits>
#include <memory>

namespace tavik::model {

namespace {

// Borrowed inputs and outputs of one run. Embed writes only slots first to last - 1, so calls on
// disjoint ranges can run at the same time without locking.
struct EmbeddingJob {
    const BvhTree<Aabb>* tree;
    Span<const NdArray<float, 3>> nodes;
    Span<const NdArray<int, 4>> tetrahedra;
    Span<const NdArray<float, 3>> visualNodes;
    Span<NdArray<int32_t, 4>> indices;
    Span<NdArray<float, 4>> weights;

    // barycentric weights of the visual node in its nearest tetrahedron, as the model lists it
    void Embed(int first, int last) const {
        for (int i = first; i < last; ++i) {
            const NdArray<float, 3>& p = visualNodes[size_t(i)];
            const int e = tree->FindClosest(p, nullptr);
            const NdArray<int, 4>& t = tetrahedra[size_t(e)];
            indices[size_t(i)] = {t[0], t[1], t[2], t[3]};
            weights[size_t(i)] = geometry_detail::TetBarycentric(nodes[size_t(t[0])], nodes[size_t(t[1])],
                                                                 nodes[size_t(t[2])], nodes[size_t(t[3])], p);
        }
    }
};

void EmbedAll(const EmbeddingJob& job, int n) {
    TaskScheduler* scheduler = TaskScheduler::TryGet();
    const int otherThreads = scheduler ? scheduler->GetNumOtherThreads() : 0;
    if (otherThreads == 0) {
        job.Embed(0, n);
        return;
    }
    // With 3 other threads and n = 10000, k is 8 and chunk 1250. With n = 300, 300 / 8 = 37 is
    // raised to 256, so small inputs are not cut into tiny tasks.
    const int k = std::min(2 * otherThreads + 2, n);
    const int chunk = std::max(256, n / std::max(k, 1));
    // Using n - 1 keeps a last, non-empty piece for the calling thread: 9999 / 1250 = 7 tasks are
    // queued, and nodes 8750 to 9999 are done here.
    const int queued = (n - 1) / chunk;
    TaskSemaphore semaphore(0);
    semaphore.Add(queued);
    for (int c = 0; c < queued; ++c) {
        scheduler->AddTaskNoProfile(
            [&job, semaphore, first = c * chunk, chunk] {
                job.Embed(first, first + chunk);
                semaphore.Done(1);
            },
            false);
    }
    job.Embed(queued * chunk, n);
    // The tasks hold job by reference, so returning before they finish would leave them with a
    // dead object.
    semaphore.Wait();
}

}  // namespace

// A negative weight means the node lies beyond the face opposite that corner, by that many element
// heights: weights (1.5, -0.5, 0, 0) give 0.5. The result is 0 when no weight is negative.
float MaxVisualMeshExtrapolation(const SkinningDataView& skinning) {
    float most = 0;
    for (float w : skinning.weights) most = std::max(most, -w);
    return most;
}

void GenerateVisualMeshEmbedding(ModelData& model, Error& error) {
    if (!error.IsOK()) return;
    if (!model.mesh || model.mesh->nodesPerElement != 4)
        error.SetFirstError("GenerateVisualMeshEmbedding requires a tetrahedral simulation mesh.", __FILE__, __LINE__);
    if (!model.visualMesh || model.visualMesh->coordinates.empty())
        error.SetFirstError("GenerateVisualMeshEmbedding requires a visual mesh with coordinates.", __FILE__, __LINE__);
    if (!error.IsOK()) return;
    ValidateMesh(MeshDataView(*model.mesh), std::numeric_limits<int32_t>::max(), error);
    ValidateMesh(MeshDataView(*model.visualMesh), std::numeric_limits<int32_t>::max(), error);
    if (!error.IsOK()) return;
    const MeshData& mesh = *model.mesh;
    // Fewer than four indices hold no whole tetrahedron, so the search in Embed would have nothing
    // to find.
    if (mesh.connectivity.size() < 4) {
        error.SetFirstError("Tetrahedral mesh has no elements.", __FILE__, __LINE__);
        return;
    }
    const Span<const NdArray<float, 3>> nodes = AsTuples<3>(Span<const float>(mesh.coordinates));
    const Span<const NdArray<int, 4>> tetrahedra = AsTuples<4>(Span<const int>(mesh.connectivity));
    const auto volume = std::make_shared<const TetrahedralMesh>(nodes, tetrahedra, nullptr, nullptr);
    const TetrahedralMeshBvhObject<Aabb> object(volume, {});
    const BvhTree<Aabb> tree(&object, BvhTreeParams{});

    const Span<const NdArray<float, 3>> visualNodes = AsTuples<3>(Span<const float>(model.visualMesh->coordinates));
    const int n = int(visualNodes.size());
    SkinningData skinning;
    skinning.weightsPerNode = 4;
    skinning.indices.resize(4 * size_t(n));
    skinning.weights.resize(4 * size_t(n));
    // the embedding keeps the model's own listing of each tetrahedron, which the mesh may have
    // reordered to orient it
    const EmbeddingJob job{&tree, nodes, tetrahedra, visualNodes, AsTuples<4>(Span<int32_t>(skinning.indices)),
                           AsTuples<4>(Span<float>(skinning.weights))};
    EmbedAll(job, n);

    const float extrapolation = MaxVisualMeshExtrapolation(SkinningDataView(skinning));
    if (extrapolation > 1)
        TAVIK_LOG(LogChannel::Warning, "Some visual nodes lie up to %.2f element-heights outside the tetrahedral mesh.",
                  static_cast<double>(extrapolation));
    model.visualMesh->skinning = std::move(skinning);
}

}  // namespace tavik::model
