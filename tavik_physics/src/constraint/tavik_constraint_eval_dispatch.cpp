// Evaluation of a constraint entity by its kind, into the caller's spans.
#include <constraint/tavik_constraint_evaluation.h>
#include <constraint/tavik_constraint_kind_traits.h>
#include <constraint/tavik_constraint_sizes.h>

#include <tavik_core/utils/debug_inl.h>

#include <algorithm>

namespace tavik {

namespace constraint_eval_dispatch {

// Runs the kernel into zeroed local blocks and copies them out afterwards, so the caller's spans
// stay untouched until the kernel has returned. M, N and T count the rows, the DoF columns and the
// target columns; T = 0 marks a kind without a target.
template <typename Traits, TimeStep S>
void Evaluate(const entt::registry& registry, entt::entity e, const CConstraintInfo& info, Span<float> values,
              Span<float> jacobian, Span<float> targetJacobian, bool& active) {
    constexpr int M = Traits::M;
    constexpr int N = Traits::N;
    constexpr int T = Traits::T;
    // a short block would be written past its end: refuse it whole
    TAVIK_CHECK(jacobian.empty() || jacobian.size() >= size_t(M * N), "The constraint Jacobian needs %d floats.",
                M * N);
    TAVIK_CHECK(T == 0 || targetJacobian.empty() || targetJacobian.size() >= size_t(M * T),
                "The constraint target Jacobian needs %d floats.", M * T);
    // Returns rather than relying on the check to stop execution, and does so before any write.
    // With M = 3 and N = 6 the block takes 18 floats: a span of 17 ends here, an empty one passes
    // as not wanted.
    if (!jacobian.empty() && jacobian.size() < size_t(M * N)) return;
    if (T != 0 && !targetJacobian.empty() && targetJacobian.size() < size_t(M * T)) return;

    typename Traits::Value c;
    typename Traits::Jacobian J;
    typename Traits::TargetJacobian Jt;
    std::fill_n(c.data(), M, 0.0f);
    std::fill_n(J.data(), M * N, 0.0f);
    // One column is filled even with T = 0, so this block needs storage for M floats in that case
    // too.
    std::fill_n(Jt.data(), M * (T == 0 ? 1 : T), 0.0f);
    const typename Traits::Data& data = registry.get<typename Traits::Data>(e);
    typename Traits::Target none{};
    const typename Traits::Target* target = &none;
    // Looked up only for kinds with a target, since get needs the component to exist; S picks the
    // target of the same time step as the state.
    if constexpr (T != 0) target = &registry.get<CConstraintTarget<typename Traits::Target, S>>(e).value;
    Traits::template Eval<S>(registry, info, data, *target, values.empty() ? nullptr : &c,
                             jacobian.empty() ? nullptr : &J,
                             (T == 0 || targetJacobian.empty()) ? nullptr : &Jt, active);
    // Values may be cut short, unlike the Jacobians: with M = 3 a span of two floats receives c[0]
    // and c[1], an empty one nothing.
    std::copy_n(c.data(), std::min(values.size(), size_t(M)), values.data());
    if (!jacobian.empty()) std::copy_n(J.data(), M * N, jacobian.data());
    if (T != 0 && !targetJacobian.empty()) std::copy_n(Jt.data(), M * T, targetJacobian.data());
}

}  // namespace constraint_eval_dispatch

template <TimeStep S>
void EvalConstraint(const entt::registry& registry, entt::entity e, Span<float> values, Span<float> jacobian,
                    Span<float> targetJacobian, bool& active) {
    const CConstraintInfo& info = registry.get<CConstraintInfo>(e);
    if (info.type == ConstraintType::None) {
        TAVIK_CHECK(false, "Invalid constraint type");
        return;
    }
    // The traits object only carries its type into Evaluate; a false result is treated as an
    // unhandled kind.
    const bool evaluated = VisitConstraintKind(info.type, [&](auto traits) {
        constraint_eval_dispatch::Evaluate<decltype(traits), S>(registry, e, info, values, jacobian, targetJacobian,
                                                                active);
    });
    if (!evaluated) TAVIK_CHECK(false, "Unhandled constraint type");
}

template void EvalConstraint<TimeStep::Current>(const entt::registry&, entt::entity, Span<float>, Span<float>,
                                                Span<float>, bool&);
template void EvalConstraint<TimeStep::StageStart>(const entt::registry&, entt::entity, Span<float>, Span<float>,
                                                   Span<float>, bool&);

}  // namespace tavik
