#pragma once
// One point or contact at a time, in plain scalar code: the analytic point searches and the contact
// response written straight from their formulas. The eight-lane kernels are checked and measured
// against these; nothing in the step calls them.
#include <tavik_core/contact/contact_response.h>
#include <tavik_core/contact/contact_utils.h>

namespace tavik::detail {

// FindPointContactsT for Sphere, Obb and Plane, point by point; the same outputs.
template <typename Collider>
void FindPointContactsReference(Span<const NdArray<float, 3>> points, const Collider* collider,
                                const ContactDetectionParams& params, const TransformRT& pose, DynamicArray<int>& indices,
                                DynamicArray<NdArray<float, 3>>& positions, SdfInfo& sdfInfo, bool& unitGradients);
template <>
void FindPointContactsReference<Sphere>(Span<const NdArray<float, 3>>, const Sphere*, const ContactDetectionParams&,
                                        const TransformRT&, DynamicArray<int>&, DynamicArray<NdArray<float, 3>>&, SdfInfo&,
                                        bool&);
template <>
void FindPointContactsReference<Obb>(Span<const NdArray<float, 3>>, const Obb*, const ContactDetectionParams&,
                                     const TransformRT&, DynamicArray<int>&, DynamicArray<NdArray<float, 3>>&, SdfInfo&, bool&);
template <>
void FindPointContactsReference<Plane>(Span<const NdArray<float, 3>>, const Plane*, const ContactDetectionParams&,
                                       const TransformRT&, DynamicArray<int>&, DynamicArray<NdArray<float, 3>>&, SdfInfo&,
                                       bool&);

// ComputeCollisionResponseRange, contact by contact; the same arguments and outputs, without the
// entry checks.
template <int32_t GradTarget>
void ComputeCollisionResponseReference(Interval<int> range, const ContactDetectionResult& contactQuery,
                                       const ContactParams& params, const ContactEvalConfig& config, float dt,
                                       bool assemEnergy, bool assemForce, bool assemDForce,
                                       CollisionResponseResult& outResponse);

extern template void ComputeCollisionResponseReference<0>(Interval<int>, const ContactDetectionResult&, const ContactParams&,
                                                          const ContactEvalConfig&, float, bool, bool, bool,
                                                          CollisionResponseResult&);
extern template void ComputeCollisionResponseReference<1>(Interval<int>, const ContactDetectionResult&, const ContactParams&,
                                                          const ContactEvalConfig&, float, bool, bool, bool,
                                                          CollisionResponseResult&);

}  // namespace tavik::detail
