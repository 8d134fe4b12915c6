/*
 * Explicitly instantiates the trilinear sampling member templates of DenseGrid3D<float>, in batch
 * and single-point forms, so that their code is emitted in this translation unit. Their
 * definitions must be visible through the include, and each signature here must match its
 * declaration.
 */
#include <tavik_core/geometry/scalar_field_inl.h>

namespace tavik {

// The extrapolation mode is part of the options type, so each mode is a separate function and
// needs its own line.
template void DenseGrid3D<float>::TrilinearSample(Span<const NdArray<float, 3>>, Span<float>, TrilinearSamplerOptions<GridExtrapolation::Interior>) const;
template void DenseGrid3D<float>::TrilinearSample(Span<const NdArray<float, 3>>, Span<float>, TrilinearSamplerOptions<GridExtrapolation::UpperBound>) const;
template void DenseGrid3D<float>::TrilinearSample(Span<const NdArray<float, 3>>, Span<float>, TrilinearSamplerOptions<GridExtrapolation::Pythagorean>) const;
// Gradients are instantiated for Interior and UpperBound, while values also have Pythagorean. A
// new mode needs a line for both the batch and the single-point form.
template void DenseGrid3D<float>::TrilinearSampleGradient(Span<const NdArray<float, 3>>, Span<NdArray<float, 3>>,
                                                                     TrilinearSamplerOptions<GridExtrapolation::Interior>) const;
template void DenseGrid3D<float>::TrilinearSampleGradient(Span<const NdArray<float, 3>>, Span<NdArray<float, 3>>,
                                                                     TrilinearSamplerOptions<GridExtrapolation::UpperBound>) const;
template float DenseGrid3D<float>::TrilinearSampleOne(const NdArray<float, 3>&, TrilinearSamplerOptions<GridExtrapolation::Interior>) const;
template float DenseGrid3D<float>::TrilinearSampleOne(const NdArray<float, 3>&, TrilinearSamplerOptions<GridExtrapolation::UpperBound>) const;
template float DenseGrid3D<float>::TrilinearSampleOne(const NdArray<float, 3>&, TrilinearSamplerOptions<GridExtrapolation::Pythagorean>) const;
template NdArray<float, 3> DenseGrid3D<float>::TrilinearSampleGradientOne(const NdArray<float, 3>&,
                                                                     TrilinearSamplerOptions<GridExtrapolation::Interior>) const;
template NdArray<float, 3> DenseGrid3D<float>::TrilinearSampleGradientOne(const NdArray<float, 3>&,
                                                                     TrilinearSamplerOptions<GridExtrapolation::UpperBound>) const;

}  // namespace tavik
