/*
 * MakeBatchedConstitutiveResponse picks its overload by the material type Params, because several
 * materials share one record type, and returns a detail::BatchedResponse holding the record and
 * the material's response. Each call of that object runs the Gather overload for the record's
 * type, which uses one LaneIndex per part to copy element values into lanes, and passes the result
 * on with the caller's outputs. Nothing gathered is kept between calls.
 */
#pragma once
// The response callable of one material: gathers the batch record of a batch of element ids from
// the per-element record and calls the material's batched response. The record must outlive the
// callable and keep its arrays in place.
#include <tavik/soft_material_params.h>
#include <tavik_core/materials/batched_responses.h>
#include <tavik_core/materials/per_element_material_params.h>

#include <concepts>

namespace tavik::materials {

namespace detail {

// Lane k from entry ids[k] (entry 0 for a uniform part); lanes N .. 7 repeat the last id, so that
// they hold values of a real element.
template <int N>
struct LaneIndex {
    NdArray<int, 8> index;
    LaneIndex(const NdArray<int, N>& ids, bool uniform) {
        // For N = 4 and ids {7, 2, 9, 4} the index is {7, 2, 9, 4, 4, 4, 4, 4}; for a uniform part
        // it is all zeros and the ids are not read.
        for (int k = 0; k < 8; ++k) index[k] = uniform ? 0 : ids[k < N ? k : N - 1];
    }
    Simd<float, 8> Gather(const float* values, int stride = 1, int offset = 0) const {
        Simd<float, 8> lanes;
        // Stride 6 and offset 2 read value 26 for index 4. There is no bounds check, so each id
        // must lie within the record's arrays.
        for (int k = 0; k < 8; ++k) lanes[k] = values[index[k] * stride + offset];
        return lanes;
    }
};

template <int N>
BatchLameParams<N> Gather(const PerElementLameParams& p, const NdArray<int, N>& ids) {
    // The size of mu decides for lambda too, so both arrays need one entry or both need one per
    // element.
    const LaneIndex<N> lanes(ids, p.mu.size() == 1);
    // The values are matched by position; lambda and mu have the same lane type, so swapping them
    // would still compile.
    return {lanes.Gather(p.lambda.data()), lanes.Gather(p.mu.data()), p.psdStrategy};
}

template <int N>
BatchArapParams<N> Gather(const PerElementArapParams& p, const NdArray<int, N>& ids) {
    const LaneIndex<N> lanes(ids, p.stiffness.size() == 1);
    return {lanes.Gather(p.stiffness.data()), p.psdStrategy};
}

template <int N>
BatchActiveShapeTargetingArapParams<N> Gather(const PerElementActiveShapeTargetingArapParams& p,
                                              const NdArray<int, N>& ids) {
    // A single stiffness also makes every lane read the first target tensor.
    const LaneIndex<N> lanes(ids, p.stiffness.size() == 1);
    BatchActiveShapeTargetingArapParams<N> batch;
    batch.stiffness = lanes.Gather(p.stiffness.data());
    for (int c = 0; c < 6; ++c) batch.shapeTargetTensor[c] = lanes.Gather(p.shapeTargetTensor.data(), 6, c);
    batch.psdStrategy = p.psdStrategy;
    return batch;
}

template <int N>
BatchActiveAnisoArapParams<N> Gather(const PerElementActiveAnisoArapParams& p, const NdArray<int, N>& ids) {
    const LaneIndex<N> lanes(ids, p.alpha.size() == 1);
    BatchActiveAnisoArapParams<N> batch;
    batch.alpha = lanes.Gather(p.alpha.data());
    batch.length = lanes.Gather(p.length.data());
    // The directions are read as one flat float array, which needs 3-vectors packed without
    // padding: component 1 of element 5 is float 16.
    for (int c = 0; c < 3; ++c) batch.anisoDir[c] = lanes.Gather(p.anisoDir.data()->data(), 3, c);
    batch.psdStrategy = p.psdStrategy;
    return batch;
}

template <int N>
BatchActiveNeoHookeanParams<N> Gather(const PerElementActiveNeoHookeanParams& p, const NdArray<int, N>& ids) {
    // Each part does its own uniform test, so a uniform matrix can be combined with fibres that
    // vary by element.
    return {Gather<N>(p.passiveIsotropic, ids), Gather<N>(p.activeAnisotropic, ids)};
}

// The callable: (ids, F, energy, P, dPdF, projectPsd) with the outputs of the response.
template <int N, typename Record, typename Response>
struct BatchedResponse {
    const Record& record;
    Response response;
    void operator()(const NdArray<int, N>& ids, const Real3x3Of<N>& F, DoubleOf<N>* energy, Real3x3Of<N>* P,
                    Real3x3x3x3Of<N>* dPdF, bool projectPsd) const {
        // projectPsd switches the projection on per call, while the strategy it follows comes from
        // the gathered record.
        response(Gather<N>(record, ids), F, energy, P, dPdF, projectPsd);
    }
};

template <int N, typename Record, typename Response>
BatchedResponse<N, Record, Response> MakeResponse(const Record& record, Response response) {
    return {record, response};
}

}  // namespace detail

template <typename Params, int N>
    requires std::same_as<Params, SmithNeoHookeanMaterialParams>
auto MakeBatchedConstitutiveResponse(const PerElementLameParams& record, MaterialPsdOracle oracle) {
    // The response takes the oracle as a seventh argument, which BatchedResponse does not pass, so
    // the lambda supplies it. It is captured by value because the callable outlives this
    // function's parameters.
    return detail::MakeResponse<N>(record, [oracle](const BatchLameParams<N>& p, const Real3x3Of<N>& F,
                                                    DoubleOf<N>* e, Real3x3Of<N>* P, Real3x3x3x3Of<N>* H, bool psd) {
        BatchedSmithNeoHookeanConstitutiveResponse<N>(p, F, e, P, H, psd, oracle);
    });
}

template <typename Params, int N>
    requires std::same_as<Params, StVenantKirchhoffMaterialParams>
auto MakeBatchedConstitutiveResponse(const PerElementLameParams& record) {
    // The linear elastic overload has the same parameter list; only the constraint on Params keeps
    // the two from being ambiguous.
    return detail::MakeResponse<N>(record, &BatchedStVenantKirchhoffConstitutiveResponse<N>);
}

template <typename Params, int N>
    requires std::same_as<Params, LinearElasticMaterialParams>
auto MakeBatchedConstitutiveResponse(const PerElementLameParams& record) {
    return detail::MakeResponse<N>(record, &BatchedLinearElasticConstitutiveResponse<N>);
}

template <typename Params, int N>
    requires std::same_as<Params, ActiveNeoHookeanMaterialParams>
auto MakeBatchedConstitutiveResponse(const PerElementActiveNeoHookeanParams& record) {
    return detail::MakeResponse<N>(record, &BatchedActiveNeoHookeanConstitutiveResponse<N>);
}

template <typename Params, int N>
    requires std::same_as<Params, ActiveShapeTargetingArapMaterialParams>
auto MakeBatchedConstitutiveResponse(const PerElementActiveShapeTargetingArapParams& record) {
    // Targets are gathered again on every call, so values changed in place in the record take
    // effect at the next one.
    return detail::MakeResponse<N>(record, &BatchedActiveShapeTargetingArapConstitutiveResponse<N>);
}

template <typename Params, int N>
    requires std::same_as<Params, ArapMaterialParams>
auto MakeBatchedConstitutiveResponse(const PerElementArapParams& record) {
    return detail::MakeResponse<N>(record, &BatchedArapConstitutiveResponse<N>);
}

}  // namespace tavik::materials
