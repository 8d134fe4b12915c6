// Every public call of a scene, its actors, constraints and IK solver, and every experimental and
// diffsim function that takes one of them, goes through the scene's gate: made from a second thread
// while the scene steps, each is refused. The table holds one row per declaration; the public
// headers are read too, and a declaration without its row fails, so a call added without the gate
// (or without its row) cannot pass. Each call gets the scene's own objects for its pointers and
// value-initialized arguments for the rest: refused, it never looks at them. Each also reads or
// changes as scene.h classes it: made from inside a read's function, a read is admitted and a
// change refused.
#include <tavik/actor.h>
#include <tavik/constraint.h>
#include <tavik/constraint_params.h>
#include <tavik/context.h>
#include <tavik/contact_params.h>
#include <tavik/diffsim.h>
#include <tavik/experimental_rod_actor_params.h>
#include <tavik/experimental_shapes.h>
#include <tavik/experimental_shell_actor_params.h>
#include <tavik/experimental_soft_actor_params.h>
#include <tavik/polyline_shape.h>
#include <tavik/scene.h>
#include <tavik/soft_skinned_actor_params.h>
#include <tavik/transmission_params.h>

#include <support/data_dir.h>
#include <support/misuse_table.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <type_traits>
#include <vector>

namespace tavik::tavik_scene_gate_coverage_threads_test {
namespace {

using experimental::IKSolver;

// What a call's pointers get: the held scene's own objects.
struct Targets {
    // Goes to the free functions that take a Context* beside a scene object, such as
    // experimental::CreateIKSolver. kChangesThrough leaves Context* out, so this parameter has no
    // bearing on whether such a function counts as a getter.
    Context* context;
    Scene* scene;
    // An actor that lives in the scene under test. It is the object of the Actor rows and also the
    // argument of the free functions that take an actor, whether const or not.
    Actor* actor;
    // A live constraint of the same scene, so the Constraint rows have an object to be called on.
    // The pointer overload of Scene::DestroyConstraint receives this same one, so the rows after
    // it can use the pointer only because that call was refused.
    Constraint* constraint;
    // The object of the IKSolver rows and the argument of experimental::DestroyIKSolver. Had that
    // call gone through, the pointer would be stale by the time the last test asks whether the
    // solver is still valid.
    IKSolver* solver;
    // Backing store for a Span<const Actor* const> argument, as in GetContactForceWorldBatch,
    // which gets the same one-element span twice. The span points into this struct, so a Targets
    // has to outlive each call made with it; both tests keep theirs as a local around the whole
    // loop.
    const Actor* actors[1];
};

// Builds one argument from the parameter type as declared. Decay drops the reference and the outer
// const but not the const of a pointee, so `NdArray<float, 3> const&` becomes a plain NdArray
// value, while `Actor*` and `const Actor*` stay two types and are both tested for. A type that
// matches no branch is value-initialized: a float is 0, a bool false, and the void* of
// Actor::SetUserData null.
template <typename T>
std::decay_t<T> Fill(const Targets& t) {
    using D = std::decay_t<T>;
    // The choice has to be made at compile time: with a plain `if`, each return would have to
    // convert to D, and a Context* does not convert to a float or a bool. The span branch matches
    // `Span<const Actor* const>` alone, so the `Span<Actor const*>` that Scene::GetActors fills is
    // another type and falls through to the default value.
    if constexpr (std::is_same_v<D, Context*>) return t.context;
    else if constexpr (std::is_same_v<D, Scene*> || std::is_same_v<D, const Scene*>) return t.scene;
    else if constexpr (std::is_same_v<D, Actor*> || std::is_same_v<D, const Actor*>) return t.actor;
    else if constexpr (std::is_same_v<D, Constraint*> || std::is_same_v<D, const Constraint*>) return t.constraint;
    else if constexpr (std::is_same_v<D, IKSolver*> || std::is_same_v<D, const IKSolver*>) return t.solver;
    else if constexpr (std::is_same_v<D, Span<const Actor* const>>) return Span<const Actor* const>(t.actors, 1);
    else return D{};
}

// The refusal of a call beside a step on another thread, or of a teardown then.
bool IsThreadRefusal(const std::string& text) {
    // Two wordings count, one for an ordinary call and one for a teardown. Both are matched as
    // substrings and contain the scene name "app", so the scene under test must carry that name,
    // and a change to the library's wording has to be made here too, or refused calls would be
    // reported as unrefused.
    return text.find("of scene \"app\" called while that scene steps on another thread") != std::string::npos ||
           text.find("\"app\" while it steps on another thread") != std::string::npos;
}

// One declaration of the public API. Overloads share owner and name and so give the same key; they
// are told apart only by their number, by the getter flag and by the function pointer held inside
// `call`.
struct Row {
    // Has to be spelled as in the class list of Declared(), because the keys built from both sides
    // are compared as text.
    std::string owner;  // "Scene", "Actor", ..., or "" for a free function
    // The bare method name for a member. For a free function it already includes the namespace, as
    // in "diffsim::BackPropagate", since Key() adds nothing when the owner is empty.
    std::string name;
    // a const member, or a function whose objects are all const: a getter, which reads
    bool getter;
    // makes the call; the messages its Errors hold
    std::function<std::vector<std::string>(const Targets&)> call;
};

// Reads the arguments back after a call. An Error is passed by reference to the tuple's own
// element, so what the call wrote into it is found here. A call without an Error parameter, such
// as Scene::Step, gives an empty list, and its refusal can then be seen only in the logged
// warnings.
template <typename Tuple>
std::vector<std::string> ErrorTexts(const Tuple& args) {
    // Holds std::string copies, because the argument tuple with its Error objects is destroyed
    // when the row's lambda returns, while the caller still searches the texts afterwards.
    std::vector<std::string> texts;
    // std::apply unpacks the tuple and the comma fold runs one small lambda per element, from left
    // to right. For a method without parameters the pack is empty, the fold does nothing, and the
    // list stays empty.
    std::apply(
        [&](const auto&... a) {
            (
                [&] {
                    // The parameter `a` is a const reference, so its type has to be decayed before
                    // it can equal Error. For other argument types the body is discarded at
                    // compile time, which lets them lack a `message` member. The null test is
                    // needed because a std::string must not be built from a null pointer.
                    if constexpr (std::is_same_v<std::decay_t<decltype(a)>, Error>)
                        if (a.message != nullptr) texts.push_back(a.message);
                }(),
                ...);
        },
        args);
    return texts;
}

// Gives the object a member function is called on. C is deduced from the member function pointer
// in MemberOf, so the object follows the method's own class and not the owner string.
template <typename C>
C* Object(const Targets& t) {
    // The last branch serves IKSolver without naming it. A row for a further class would land
    // there and normally fail to compile, because an IKSolver* does not convert to an unrelated
    // C*; such a class needs its own branch here and its own pointer in Targets.
    if constexpr (std::is_same_v<C, Scene>) return t.scene;
    else if constexpr (std::is_same_v<C, Actor>) return t.actor;
    else if constexpr (std::is_same_v<C, Constraint>) return t.constraint;
    else return t.solver;
}

// Chosen for non-const methods. Overload resolution between this template and the const one below
// is what sets the getter flag, so nobody states it by hand: the two Scene::GetActor rows differ
// in the cast and get false and true.
template <typename C, typename R, typename... A>
Row MemberOf(const char* owner, const char* name, R (C::*f)(A...)) {
    // The lambda holds only the member function pointer, by value, and takes the objects at call
    // time. A Row can therefore be built before any scene exists, and the same table serves both
    // tests that make the calls.
    return {owner, name, false, [f](const Targets& t) {
                // The arguments need storage of their own: a non-const reference parameter, such
                // as Error& or the DynamicArray<uint8_t>& of Scene::CaptureStateToBytes, cannot
                // bind to the temporary that Fill returns.
                std::tuple<std::decay_t<A>...> args{Fill<A>(t)...};
                // The elements are passed as lvalues, so reference parameters bind to the tuple
                // and value parameters are copied from it. The result of the call is dropped:
                // whether it was refused is read from the Error texts and the log, not from the
                // returned value.
                std::apply([&](auto&... a) { (Object<C>(t)->*f)(a...); }, args);
                return ErrorTexts(args);
            }};
}

// Chosen for const methods, which become getters. It is a separate template because the const is
// part of the member function pointer's type and would not match the pattern above.
template <typename C, typename R, typename... A>
Row MemberOf(const char* owner, const char* name, R (C::*f)(A...) const) {
    return {owner, name, true, [f](const Targets& t) {
                std::tuple<std::decay_t<A>...> args{Fill<A>(t)...};
                // The call goes through a pointer to const, in keeping with the getter flag. Which
                // overload runs was already settled by the type of `f`, for instance the const
                // form of Scene::GetActor.
                std::apply([&](auto&... a) { (static_cast<const C*>(Object<C>(t))->*f)(a...); }, args);
                return ErrorTexts(args);
            }};
}

// Ties a table line to its owner string. C is given by hand here while MemberOf deduces the class
// again from `f`, so the two must agree: the string goes into the key, the deduced class decides
// which object is called.
template <typename C, typename F>
Row Member(const char* name, F f) {
    // These four strings must equal the class names listed in Declared(). The last one is the
    // fallback, so a further class has to be added to this chain as well, or its rows would be
    // keyed as IKSolver.
    const char* owner = std::is_same_v<C, Scene>        ? "Scene"
                        : std::is_same_v<C, Actor>      ? "Actor"
                        : std::is_same_v<C, Constraint> ? "Constraint"
                                                        : "IKSolver";
    // The constness of `f` picks one of the two MemberOf templates, and with it the getter flag.
    return MemberOf(owner, name, f);
}

// A pointer to a scene object that the function may change through.
template <typename T>
constexpr bool kChangesThrough = std::is_same_v<std::decay_t<T>, Scene*> || std::is_same_v<std::decay_t<T>, Actor*> ||
                                 std::is_same_v<std::decay_t<T>, Constraint*> ||
                                 std::is_same_v<std::decay_t<T>, experimental::IKSolver*>;

// Wraps a free function, which has no const of its own to go by; its parameters decide. One
// pointer through which a scene object can be changed is enough to make it no getter.
template <typename R, typename... A>
Row Free(const char* name, R (*f)(A...)) {
    // The fold is true as soon as one parameter is a changeable scene object, and the negation
    // makes that a non-getter. RestoreStateFromScene takes a `Scene*` and a `Scene const*` and
    // gives false; diffsim::SetVelocityBackward takes only an `Actor const*` and gives true, which
    // kGettersThatChange then corrects. A span of actors does not match, so
    // GetContactForceWorldBatch is a getter.
    return {"", name, !(false || ... || kChangesThrough<A>), [f](const Targets& t) {
                // Same scheme as for members: the tuple owns the values, so that Error& and other
                // non-const references have something to bind to and can be read after the call.
                std::tuple<std::decay_t<A>...> args{Fill<A>(t)...};
                std::apply([&](auto&... a) { f(a...); }, args);
                return ErrorTexts(args);
            }};
}

// Builds the whole table anew on each call, and the tests run it from first to last. The creating
// and destroying calls stand among the others and get the same live objects, so the later rows
// depend on the refusal of the earlier ones.
std::vector<Row> Rows() {
  using namespace experimental;
  using namespace diffsim;
  // Each cast spells out one exact signature. It is needed to pick an overload, and for the rest
  // it pins the declaration: a changed parameter, result or const stops this table from compiling.
  // When adding a line, write the name as the header does, with "experimental::" or "diffsim::" in
  // front for a free function, and add one line per overload, since the first test compares how
  // often each key occurs.
  return {
  // Scene
    Member<Scene>("GetContext", static_cast<Context* (Scene::*)()>(&Scene::GetContext)),
    Member<Scene>("GetContext", static_cast<const Context* (Scene::*)() const>(&Scene::GetContext)),
    Member<Scene>("GetHandle", static_cast<SceneHandle (Scene::*)() const>(&Scene::GetHandle)),
    Member<Scene>("GetName", static_cast<const char* (Scene::*)() const>(&Scene::GetName)),
    Member<Scene>("GetGravity", static_cast<NdArray<float, 3> (Scene::*)() const>(&Scene::GetGravity)),
    Member<Scene>("SetGravity", static_cast<void (Scene::*)(NdArray<float, 3> const&)>(&Scene::SetGravity)),
    Member<Scene>("GetSolverParams", static_cast<SolverParams (Scene::*)() const>(&Scene::GetSolverParams)),
    Member<Scene>("SetSolverParams", static_cast<void (Scene::*)(SolverParams const&, Error&)>(&Scene::SetSolverParams)),
    Member<Scene>("Step", static_cast<void (Scene::*)(double)>(&Scene::Step)),
    Member<Scene>("GetLastTimeStep", static_cast<double (Scene::*)() const>(&Scene::GetLastTimeStep)),
    Member<Scene>("GetTotalSimulationTime", static_cast<double (Scene::*)() const>(&Scene::GetTotalSimulationTime)),
    Member<Scene>("GetSolverStats", static_cast<SolverStats (Scene::*)() const>(&Scene::GetSolverStats)),
    Member<Scene>("GetPerformanceStats", static_cast<PerformanceStats (Scene::*)() const>(&Scene::GetPerformanceStats)),
    Member<Scene>("CaptureState", static_cast<StateHandle (Scene::*)(Error&)>(&Scene::CaptureState)),
    Member<Scene>("RestoreState", static_cast<void (Scene::*)(StateHandle, bool, Error&)>(&Scene::RestoreState)),
    Member<Scene>("CaptureStateToBytes", static_cast<void (Scene::*)(DynamicArray<uint8_t>&, Error&)>(&Scene::CaptureStateToBytes)),
    Member<Scene>("RestoreStateFromBytes", static_cast<void (Scene::*)(Span<const uint8_t>, Error&)>(&Scene::RestoreStateFromBytes)),
    Member<Scene>("ReleaseState", static_cast<void (Scene::*)(StateHandle)>(&Scene::ReleaseState)),
    Member<Scene>("ReleaseAllStates", static_cast<void (Scene::*)()>(&Scene::ReleaseAllStates)),
    Member<Scene>("IsEqualState", static_cast<bool (Scene::*)(StateHandle, StateHandle) const>(&Scene::IsEqualState)),
    Member<Scene>("CaptureStateToFile", static_cast<void (Scene::*)(std::string_view, Error&)>(&Scene::CaptureStateToFile)),
    Member<Scene>("DestroyActor", static_cast<void (Scene::*)(ActorHandle)>(&Scene::DestroyActor)),
    Member<Scene>("GetActor", static_cast<Actor* (Scene::*)(ActorHandle)>(&Scene::GetActor)),
    Member<Scene>("GetActor", static_cast<const Actor* (Scene::*)(ActorHandle) const>(&Scene::GetActor)),
    Member<Scene>("GetNumActors", static_cast<int32_t (Scene::*)() const>(&Scene::GetNumActors)),
    Member<Scene>("GetActors", static_cast<void (Scene::*)(Span<Actor*>, Error&)>(&Scene::GetActors)),
    Member<Scene>("GetActors", static_cast<void (Scene::*)(Span<Actor const*>, Error&) const>(&Scene::GetActors)),
    Member<Scene>("ForEachActor", static_cast<void (Scene::*)(std::function<void(Actor*)> const&)>(&Scene::ForEachActor)),
    Member<Scene>("ForEachActor", static_cast<void (Scene::*)(std::function<void(Actor const*)> const&) const>(&Scene::ForEachActor)),
    Member<Scene>("CreateRigidActor", static_cast<Actor* (Scene::*)(RigidActorParams const&, Error&)>(&Scene::CreateRigidActor)),
    Member<Scene>("CreateSoftActor", static_cast<Actor* (Scene::*)(SoftActorParams const&, Error&)>(&Scene::CreateSoftActor)),
    Member<Scene>("CreateArticulatedActor", static_cast<Actor* (Scene::*)(ArticulatedActorParams const&, Error&)>(&Scene::CreateArticulatedActor)),
    Member<Scene>("CreateSoftSkinnedActor", static_cast<Actor* (Scene::*)(SoftSkinnedActorParams const&, Error&)>(&Scene::CreateSoftSkinnedActor)),
    Member<Scene>("CreateArticulatedSingleDofRangeConstraint", static_cast<Constraint* (Scene::*)(ArticulatedSingleDofRangeConstraintParams const&, Error&)>(&Scene::CreateArticulatedSingleDofRangeConstraint)),
    Member<Scene>("CreateArticulated3dRotationRangeConstraint", static_cast<Constraint* (Scene::*)(Articulated3dRotationRangeConstraintParams const&, Error&)>(&Scene::CreateArticulated3dRotationRangeConstraint)),
    Member<Scene>("CreateArticulatedSingleDofTargetConstraint", static_cast<Constraint* (Scene::*)(ArticulatedSingleDofTargetConstraintParams const&, Error&)>(&Scene::CreateArticulatedSingleDofTargetConstraint)),
    Member<Scene>("CreateArticulated3dRotationTargetConstraint", static_cast<Constraint* (Scene::*)(Articulated3dRotationTargetConstraintParams const&, Error&)>(&Scene::CreateArticulated3dRotationTargetConstraint)),
    Member<Scene>("CreateJointRotationRangeConstraint", static_cast<Constraint* (Scene::*)(JointRotationRangeConstraintParams const&, Error&)>(&Scene::CreateJointRotationRangeConstraint)),
    Member<Scene>("CreateJointRotationTrackingConstraint", static_cast<Constraint* (Scene::*)(JointRotationTrackingConstraintParams const&, Error&)>(&Scene::CreateJointRotationTrackingConstraint)),
    Member<Scene>("CreateRodElementRotationToRigidConstraint", static_cast<Constraint* (Scene::*)(RodElementRotationToRigidConstraintParams const&, Error&)>(&Scene::CreateRodElementRotationToRigidConstraint)),
    Member<Scene>("CreateRigidPivotPositionConstraint", static_cast<Constraint* (Scene::*)(RigidPivotPositionConstraintParams const&, Error&)>(&Scene::CreateRigidPivotPositionConstraint)),
    Member<Scene>("CreateRigidPivotToRigidTargetConstraint", static_cast<Constraint* (Scene::*)(RigidPivotToRigidTargetConstraintParams const&, Error&)>(&Scene::CreateRigidPivotToRigidTargetConstraint)),
    Member<Scene>("CreateRigidPivotRotationConstraint", static_cast<Constraint* (Scene::*)(RigidPivotRotationConstraintParams const&, Error&)>(&Scene::CreateRigidPivotRotationConstraint)),
    Member<Scene>("CreateRigidPrismaticJointConstraint", static_cast<Constraint* (Scene::*)(RigidPrismaticJointConstraintParams const&, Error&)>(&Scene::CreateRigidPrismaticJointConstraint)),
    Member<Scene>("CreateRigidSphericalJointConstraint", static_cast<Constraint* (Scene::*)(RigidSphericalJointConstraintParams const&, Error&)>(&Scene::CreateRigidSphericalJointConstraint)),
    Member<Scene>("CreateDeformableNodePositionConstraint", static_cast<Constraint* (Scene::*)(DeformableNodePositionConstraintParams const&, Error&)>(&Scene::CreateDeformableNodePositionConstraint)),
    Member<Scene>("CreateDeformableNodeToDeformableNodeConstraint", static_cast<Constraint* (Scene::*)(DeformableNodeToDeformableNodeConstraintParams const&, Error&)>(&Scene::CreateDeformableNodeToDeformableNodeConstraint)),
    Member<Scene>("CreateDeformableNodeToRigidConstraint", static_cast<Constraint* (Scene::*)(DeformableNodeToRigidConstraintParams const&, Error&)>(&Scene::CreateDeformableNodeToRigidConstraint)),
    Member<Scene>("GetConstraint", static_cast<Constraint* (Scene::*)(ConstraintHandle)>(&Scene::GetConstraint)),
    Member<Scene>("GetConstraint", static_cast<const Constraint* (Scene::*)(ConstraintHandle) const>(&Scene::GetConstraint)),
    Member<Scene>("DestroyConstraint", static_cast<void (Scene::*)(Constraint*)>(&Scene::DestroyConstraint)),
    Member<Scene>("DestroyConstraint", static_cast<void (Scene::*)(ConstraintHandle)>(&Scene::DestroyConstraint)),
    Member<Scene>("GetNumConstraints", static_cast<int32_t (Scene::*)() const>(&Scene::GetNumConstraints)),
    Member<Scene>("ForEachConstraint", static_cast<void (Scene::*)(std::function<void(Constraint*)> const&)>(&Scene::ForEachConstraint)),
    Member<Scene>("ForEachConstraint", static_cast<void (Scene::*)(std::function<void(Constraint const*)> const&) const>(&Scene::ForEachConstraint)),
    Member<Scene>("GetDebugDraw", static_cast<DebugDraw* (Scene::*)()>(&Scene::GetDebugDraw)),
    Member<Scene>("GetDebugDraw", static_cast<const DebugDraw* (Scene::*)() const>(&Scene::GetDebugDraw)),
    Member<Scene>("IsRecording", static_cast<bool (Scene::*)() const>(&Scene::IsRecording)),
    Member<Scene>("StartRecording", static_cast<void (Scene::*)(std::string_view, RecordingParams const&, Error&)>(&Scene::StartRecording)),
    Member<Scene>("StopRecording", static_cast<void (Scene::*)()>(&Scene::StopRecording)),
    Member<Scene>("GetForceSingleIsland", static_cast<bool (Scene::*)() const>(&Scene::GetForceSingleIsland)),
    Member<Scene>("SetForceSingleIsland", static_cast<void (Scene::*)(bool)>(&Scene::SetForceSingleIsland)),
    Member<Scene>("EnableLayerContactAsymmetric", static_cast<void (Scene::*)(std::string_view, std::string_view, bool, Error&)>(&Scene::EnableLayerContactAsymmetric)),
    Member<Scene>("EnableLayerContactSymmetric", static_cast<void (Scene::*)(std::string_view, std::string_view, bool, Error&)>(&Scene::EnableLayerContactSymmetric)),
    Member<Scene>("IsLayerContactEnabled", static_cast<bool (Scene::*)(std::string_view, std::string_view) const>(&Scene::IsLayerContactEnabled)),
    Member<Scene>("GetNumContactLayers", static_cast<int32_t (Scene::*)() const>(&Scene::GetNumContactLayers)),
    Member<Scene>("EnumerateContactLayerNames", static_cast<void (Scene::*)(std::function<void(std::string_view)> const&) const>(&Scene::EnumerateContactLayerNames)),
    Member<Scene>("EnableActorContactAsymmetric", static_cast<void (Scene::*)(ActorHandle, ActorHandle, bool, IncludeNestedActors, Error&)>(&Scene::EnableActorContactAsymmetric)),
    Member<Scene>("EnableActorContactSymmetric", static_cast<void (Scene::*)(ActorHandle, ActorHandle, bool, IncludeNestedActors, Error&)>(&Scene::EnableActorContactSymmetric)),
    Member<Scene>("RegisterPreStepCallback", static_cast<CallbackHandle (Scene::*)(std::string_view, std::function<void(StepInfo const&)>, int32_t)>(&Scene::RegisterPreStepCallback)),
    Member<Scene>("RegisterPostStepCallback", static_cast<CallbackHandle (Scene::*)(std::string_view, std::function<void(StepInfo const&)>, int32_t)>(&Scene::RegisterPostStepCallback)),
    Member<Scene>("CancelCallback", static_cast<void (Scene::*)(CallbackHandle)>(&Scene::CancelCallback)),
    Member<Scene>("UpdateDebugger", static_cast<void (Scene::*)()>(&Scene::UpdateDebugger)),
  // Actor
    Member<Actor>("GetHandle", static_cast<ActorHandle (Actor::*)() const>(&Actor::GetHandle)),
    Member<Actor>("GetContext", static_cast<Context* (Actor::*)()>(&Actor::GetContext)),
    Member<Actor>("GetContext", static_cast<const Context* (Actor::*)() const>(&Actor::GetContext)),
    Member<Actor>("GetScene", static_cast<Scene* (Actor::*)()>(&Actor::GetScene)),
    Member<Actor>("GetScene", static_cast<const Scene* (Actor::*)() const>(&Actor::GetScene)),
    Member<Actor>("GetName", static_cast<const char* (Actor::*)() const>(&Actor::GetName)),
    Member<Actor>("GetType", static_cast<ActorType (Actor::*)() const>(&Actor::GetType)),
    Member<Actor>("GetConvergenceStatus", static_cast<ConvergenceStatus (Actor::*)() const>(&Actor::GetConvergenceStatus)),
    Member<Actor>("IsStatic", static_cast<bool (Actor::*)() const>(&Actor::IsStatic)),
    Member<Actor>("GetContactParams", static_cast<ContactParams (Actor::*)(Error&) const>(&Actor::GetContactParams)),
    Member<Actor>("SetContactParams", static_cast<void (Actor::*)(ContactParams const&, Error&)>(&Actor::SetContactParams)),
    Member<Actor>("GetColliderType", static_cast<ColliderType (Actor::*)() const>(&Actor::GetColliderType)),
    Member<Actor>("HasRootTransform", static_cast<bool (Actor::*)() const>(&Actor::HasRootTransform)),
    Member<Actor>("GetRootTransform", static_cast<TransformRT (Actor::*)() const>(&Actor::GetRootTransform)),
    Member<Actor>("SetRootTransform", static_cast<void (Actor::*)(TransformRT const&, Error&)>(&Actor::SetRootTransform)),
    Member<Actor>("GetCenterOfMass", static_cast<NdArray<float, 3> (Actor::*)(Error&) const>(&Actor::GetCenterOfMass)),
    Member<Actor>("GetCenterOfMassTransform", static_cast<TransformRT (Actor::*)(Error&) const>(&Actor::GetCenterOfMassTransform)),
    Member<Actor>("SetCenterOfMassTransform", static_cast<void (Actor::*)(TransformRT const&, Error&)>(&Actor::SetCenterOfMassTransform)),
    Member<Actor>("GetMomentOfInertia", static_cast<NdArray<float, 6> (Actor::*)(Error&) const>(&Actor::GetMomentOfInertia)),
    Member<Actor>("SetVelocity", static_cast<void (Actor::*)(NdArray<float, 3> const&, NdArray<float, 3> const&, Error&)>(&Actor::SetVelocity)),
    Member<Actor>("GetLinearVelocity", static_cast<NdArray<float, 3> (Actor::*)(Error&) const>(&Actor::GetLinearVelocity)),
    Member<Actor>("GetAngularVelocity", static_cast<NdArray<float, 3> (Actor::*)(Error&) const>(&Actor::GetAngularVelocity)),
    Member<Actor>("GetMass", static_cast<float (Actor::*)(Error&) const>(&Actor::GetMass)),
    Member<Actor>("GetDensity", static_cast<float (Actor::*)(Error&) const>(&Actor::GetDensity)),
    Member<Actor>("SetDensity", static_cast<void (Actor::*)(float, Error&)>(&Actor::SetDensity)),
    Member<Actor>("SetInertiaProperties", static_cast<void (Actor::*)(float, NdArray<float, 3> const&, NdArray<float, 6> const&, Error&)>(&Actor::SetInertiaProperties)),
    Member<Actor>("GetShape", static_cast<ShapeHandle (Actor::*)(Error&) const>(&Actor::GetShape)),
    Member<Actor>("GetContactLayer", static_cast<std::string_view (Actor::*)() const>(&Actor::GetContactLayer)),
    Member<Actor>("SetContactLayer", static_cast<void (Actor::*)(std::string_view)>(&Actor::SetContactLayer)),
    Member<Actor>("GetNumDofs", static_cast<int32_t (Actor::*)() const>(&Actor::GetNumDofs)),
    Member<Actor>("GetDofPositions", static_cast<void (Actor::*)(Span<const int32_t>, Span<float>, Error&) const>(&Actor::GetDofPositions)),
    Member<Actor>("ForEachNodeInside", static_cast<void (Actor::*)(Aabb const&, bool, std::function<void(int32_t, NdArray<float, 3>)> const&, Error&) const>(&Actor::ForEachNodeInside)),
    Member<Actor>("ForEachNodeInside", static_cast<void (Actor::*)(Obb const&, bool, std::function<void(int32_t, NdArray<float, 3>)> const&, Error&) const>(&Actor::ForEachNodeInside)),
    Member<Actor>("ForEachNodeInside", static_cast<void (Actor::*)(Sphere const&, bool, std::function<void(int32_t, NdArray<float, 3>)> const&, Error&) const>(&Actor::ForEachNodeInside)),
    Member<Actor>("ComputePointDistances", static_cast<void (Actor::*)(Span<const NdArray<float, 3>>, Span<float>, Error&) const>(&Actor::ComputePointDistances)),
    Member<Actor>("GetLocalAabb", static_cast<Aabb (Actor::*)(Error&) const>(&Actor::GetLocalAabb)),
    Member<Actor>("GetWorldAabb", static_cast<Aabb (Actor::*)(Error&) const>(&Actor::GetWorldAabb)),
    Member<Actor>("GetBoundaryConditionDofs", static_cast<Span<const int32_t> (Actor::*)() const>(&Actor::GetBoundaryConditionDofs)),
    Member<Actor>("GetBoundaryConditionValues", static_cast<Span<const float> (Actor::*)() const>(&Actor::GetBoundaryConditionValues)),
    Member<Actor>("AddBoundaryConditionDofsWorld", static_cast<void (Actor::*)(Span<const int32_t>, Span<const float>, Error&)>(&Actor::AddBoundaryConditionDofsWorld)),
    Member<Actor>("AddPermanentBoundaryConditionDofsWorld", static_cast<void (Actor::*)(Span<const int32_t>, Span<const float>, Error&)>(&Actor::AddPermanentBoundaryConditionDofsWorld)),
    Member<Actor>("AddBoundaryConditionNodesWorld", static_cast<void (Actor::*)(Span<const int32_t>, Span<const float>, Error&)>(&Actor::AddBoundaryConditionNodesWorld)),
    Member<Actor>("AddPermanentBoundaryConditionNodesWorld", static_cast<void (Actor::*)(Span<const int32_t>, Span<const float>, Error&)>(&Actor::AddPermanentBoundaryConditionNodesWorld)),
    Member<Actor>("AddBoundaryConditionsOnConstrainedNodes", static_cast<void (Actor::*)(Error&)>(&Actor::AddBoundaryConditionsOnConstrainedNodes)),
    Member<Actor>("AddPermanentBoundaryConditionsOnConstrainedNodes", static_cast<void (Actor::*)(Error&)>(&Actor::AddPermanentBoundaryConditionsOnConstrainedNodes)),
    Member<Actor>("ClearBoundaryConditions", static_cast<void (Actor::*)()>(&Actor::ClearBoundaryConditions)),
    Member<Actor>("SetExternalForcesOnDofs", static_cast<void (Actor::*)(Span<const int32_t>, Span<const float>, Error&)>(&Actor::SetExternalForcesOnDofs)),
    Member<Actor>("ClearExternalForces", static_cast<void (Actor::*)()>(&Actor::ClearExternalForces)),
    Member<Actor>("GetExternalForcesOnDofs", static_cast<void (Actor::*)(Span<float>, Error&) const>(&Actor::GetExternalForcesOnDofs)),
    Member<Actor>("GetContactPoints", static_cast<Span<const QueryContactPoint> (Actor::*)(Error&) const>(&Actor::GetContactPoints)),
    Member<Actor>("GetNodeContactForces", static_cast<Span<const NodeContactForce> (Actor::*)(Error&) const>(&Actor::GetNodeContactForces)),
    Member<Actor>("GetContactForceWorld", static_cast<NdArray<float, 3> (Actor::*)(Error&) const>(&Actor::GetContactForceWorld)),
    Member<Actor>("GetContactTorqueWorld", static_cast<NdArray<float, 3> (Actor::*)(Error&) const>(&Actor::GetContactTorqueWorld)),
    Member<Actor>("GetContactForceFromActorWorld", static_cast<NdArray<float, 3> (Actor::*)(Actor const*, Error&) const>(&Actor::GetContactForceFromActorWorld)),
    Member<Actor>("GetSdfDistances", static_cast<SdfDistancesResult (Actor::*)(Error&) const>(&Actor::GetSdfDistances)),
    Member<Actor>("RegisterQuery", static_cast<QueryHandle (Actor::*)(QueryType, Error&)>(&Actor::RegisterQuery)),
    Member<Actor>("RegisterQueryComputeImmediately", static_cast<QueryHandle (Actor::*)(QueryType, Error&)>(&Actor::RegisterQueryComputeImmediately)),
    Member<Actor>("CancelQuery", static_cast<void (Actor::*)(QueryHandle)>(&Actor::CancelQuery)),
    Member<Actor>("IsQuerySupported", static_cast<bool (Actor::*)(QueryType) const>(&Actor::IsQuerySupported)),
    Member<Actor>("GetElasticEnergy", static_cast<float (Actor::*)(Error&) const>(&Actor::GetElasticEnergy)),
    Member<Actor>("GetDisplacements", static_cast<Span<const float> (Actor::*)(Error&) const>(&Actor::GetDisplacements)),
    Member<Actor>("SetDisplacements", static_cast<void (Actor::*)(Span<const float>, Error&)>(&Actor::SetDisplacements)),
    Member<Actor>("GetSoftMaterialParams", static_cast<SoftMaterialParams (Actor::*)(Error&) const>(&Actor::GetSoftMaterialParams)),
    Member<Actor>("SetSoftMaterialParams", static_cast<void (Actor::*)(SoftMaterialParams const&, Error&)>(&Actor::SetSoftMaterialParams)),
    Member<Actor>("Reset", static_cast<void (Actor::*)(Error&)>(&Actor::Reset)),
    Member<Actor>("SetNodePositionsLocal", static_cast<void (Actor::*)(Span<const float>, Error&)>(&Actor::SetNodePositionsLocal)),
    Member<Actor>("SetNodeVelocitiesLocal", static_cast<void (Actor::*)(Span<const float>, Error&)>(&Actor::SetNodeVelocitiesLocal)),
    Member<Actor>("GetElementsDeformationGradient", static_cast<Span<const float> (Actor::*)(Error&) const>(&Actor::GetElementsDeformationGradient)),
    Member<Actor>("GetRecenteringParams", static_cast<RecenteringParams (Actor::*)() const>(&Actor::GetRecenteringParams)),
    Member<Actor>("SetRecenteringParams", static_cast<void (Actor::*)(RecenteringParams const&, Error&)>(&Actor::SetRecenteringParams)),
    Member<Actor>("GetMesh", static_cast<MeshDataView (Actor::*)() const>(&Actor::GetMesh)),
    Member<Actor>("GetSurfaceMesh", static_cast<MeshDataView (Actor::*)() const>(&Actor::GetSurfaceMesh)),
    Member<Actor>("GetVisualMesh", static_cast<MeshDataView (Actor::*)() const>(&Actor::GetVisualMesh)),
    Member<Actor>("GetNodePositions", static_cast<Span<const float> (Actor::*)(Error&) const>(&Actor::GetNodePositions)),
    Member<Actor>("GetSurfaceNodePositions", static_cast<Span<const float> (Actor::*)(Error&) const>(&Actor::GetSurfaceNodePositions)),
    Member<Actor>("GetSurfaceNodeNormals", static_cast<Span<const float> (Actor::*)(Error&) const>(&Actor::GetSurfaceNodeNormals)),
    Member<Actor>("GetVisualNodePositions", static_cast<Span<const float> (Actor::*)(Error&) const>(&Actor::GetVisualNodePositions)),
    Member<Actor>("GetVisualNodeNormals", static_cast<Span<const float> (Actor::*)(Error&) const>(&Actor::GetVisualNodeNormals)),
    Member<Actor>("SetUserData", static_cast<void (Actor::*)(void*)>(&Actor::SetUserData)),
    Member<Actor>("GetUserData", static_cast<void* (Actor::*)() const>(&Actor::GetUserData)),
    Member<Actor>("GetNestedLinkActors", static_cast<Span<const ActorHandle> (Actor::*)(Error&) const>(&Actor::GetNestedLinkActors)),
    Member<Actor>("GetNestedSoftActors", static_cast<Span<const ActorHandle> (Actor::*)(Error&) const>(&Actor::GetNestedSoftActors)),
    Member<Actor>("GetArticulatedShapeInfo", static_cast<ArticulatedShapeInfo (Actor::*)(Error&) const>(&Actor::GetArticulatedShapeInfo)),
    Member<Actor>("GetArticulatedJointLimitConstraints", static_cast<Span<Constraint* const> (Actor::*)(Error&) const>(&Actor::GetArticulatedJointLimitConstraints)),
    Member<Actor>("GetArticulatedJointFrictionParams", static_cast<Span<const ArticulatedJointFrictionParams> (Actor::*)(Error&) const>(&Actor::GetArticulatedJointFrictionParams)),
    Member<Actor>("SetArticulatedJointFrictionParams", static_cast<void (Actor::*)(Span<const ArticulatedJointFrictionParams>, Error&)>(&Actor::SetArticulatedJointFrictionParams)),
    Member<Actor>("GetArticulatedJointInertiaParams", static_cast<Span<const float> (Actor::*)(Error&) const>(&Actor::GetArticulatedJointInertiaParams)),
    Member<Actor>("SetArticulatedJointInertiaParams", static_cast<void (Actor::*)(Span<const float>, Error&)>(&Actor::SetArticulatedJointInertiaParams)),
    Member<Actor>("GetArticulatedJointLimits", static_cast<void (Actor::*)(Span<NdArray<float, 2>>, Error&) const>(&Actor::GetArticulatedJointLimits)),
    Member<Actor>("GetArticulatedPose", static_cast<void (Actor::*)(Span<float>, Error&) const>(&Actor::GetArticulatedPose)),
    Member<Actor>("GetLinkTransforms", static_cast<void (Actor::*)(Span<TransformRT>, Error&) const>(&Actor::GetLinkTransforms)),
    Member<Actor>("GetArticulatedJointVelocities", static_cast<void (Actor::*)(Span<float>, Error&) const>(&Actor::GetArticulatedJointVelocities)),
    Member<Actor>("SetArticulatedPoseFromLinks", static_cast<void (Actor::*)(Span<const TransformRT>, Error&)>(&Actor::SetArticulatedPoseFromLinks)),
    Member<Actor>("SetArticulatedPoseFromJoints", static_cast<void (Actor::*)(Span<const float>, Error&)>(&Actor::SetArticulatedPoseFromJoints)),
    Member<Actor>("SetArticulatedJointVelocities", static_cast<void (Actor::*)(Span<const float>, Error&)>(&Actor::SetArticulatedJointVelocities)),
    Member<Actor>("AddArticulatedPoseLieDelta", static_cast<void (Actor::*)(Span<const float>, Span<const float>, Span<float>, Error&) const>(&Actor::AddArticulatedPoseLieDelta)),
    Member<Actor>("ComputeArticulatedPoseLieDelta", static_cast<void (Actor::*)(Span<const float>, Span<const float>, Span<float>, Error&) const>(&Actor::ComputeArticulatedPoseLieDelta)),
    Member<Actor>("ComputeArticulatedPoseDistance", static_cast<void (Actor::*)(Span<const float>, Span<const float>, Span<float>, Span<float>, Error&) const>(&Actor::ComputeArticulatedPoseDistance)),
    Member<Actor>("HasPoseController", static_cast<bool (Actor::*)(Error&) const>(&Actor::HasPoseController)),
    Member<Actor>("AddPoseController", static_cast<void (Actor::*)(PoseControllerParams const&, Error&)>(&Actor::AddPoseController)),
    Member<Actor>("RemovePoseController", static_cast<void (Actor::*)(Error&)>(&Actor::RemovePoseController)),
    Member<Actor>("SetArticulatedTargetLinkTransforms", static_cast<void (Actor::*)(Span<const TransformRT>, Error&)>(&Actor::SetArticulatedTargetLinkTransforms)),
    Member<Actor>("SetArticulatedTargetPose", static_cast<void (Actor::*)(Span<const float>, Error&)>(&Actor::SetArticulatedTargetPose)),
    Member<Actor>("ResetArticulatedTargetLinkTransforms", static_cast<void (Actor::*)(Span<const TransformRT>, Error&)>(&Actor::ResetArticulatedTargetLinkTransforms)),
    Member<Actor>("ResetArticulatedTargetPose", static_cast<void (Actor::*)(Span<const float>, Error&)>(&Actor::ResetArticulatedTargetPose)),
    Member<Actor>("SetArticulatedTargetVelocity", static_cast<void (Actor::*)(Span<const float>, Error&)>(&Actor::SetArticulatedTargetVelocity)),
    Member<Actor>("GetPoseControllerConstraints", static_cast<Span<const PoseConstraintInfo> (Actor::*)(Error&) const>(&Actor::GetPoseControllerConstraints)),
    Member<Actor>("GetPoseControllerParams", static_cast<void (Actor::*)(PoseControllerParams&, Error&) const>(&Actor::GetPoseControllerParams)),
    Member<Actor>("SetPoseControllerParams", static_cast<void (Actor::*)(PoseControllerParams const&, Error&)>(&Actor::SetPoseControllerParams)),
    Member<Actor>("GetArticulatedTargetPose", static_cast<void (Actor::*)(Span<float>, Error&) const>(&Actor::GetArticulatedTargetPose)),
    Member<Actor>("GetArticulatedTargetLinkTransforms", static_cast<void (Actor::*)(Span<TransformRT>, Error&) const>(&Actor::GetArticulatedTargetLinkTransforms)),
    Member<Actor>("GetPoseControllerForce", static_cast<Span<const float> (Actor::*)(Error&)>(&Actor::GetPoseControllerForce)),
    Member<Actor>("IsNestedLinkActor", static_cast<bool (Actor::*)() const>(&Actor::IsNestedLinkActor)),
    Member<Actor>("IsNestedSoftActor", static_cast<bool (Actor::*)() const>(&Actor::IsNestedSoftActor)),
    Member<Actor>("GetArticulatedActor", static_cast<ActorHandle (Actor::*)(Error&) const>(&Actor::GetArticulatedActor)),
    Member<Actor>("GetArticulatedLinkJacobian", static_cast<Span<const float> (Actor::*)(Error&) const>(&Actor::GetArticulatedLinkJacobian)),
  // Constraint
    Member<Constraint>("GetType", static_cast<ConstraintType (Constraint::*)() const>(&Constraint::GetType)),
    Member<Constraint>("GetHandle", static_cast<ConstraintHandle (Constraint::*)() const>(&Constraint::GetHandle)),
    Member<Constraint>("GetStiffness", static_cast<float (Constraint::*)() const>(&Constraint::GetStiffness)),
    Member<Constraint>("SetStiffness", static_cast<void (Constraint::*)(float, Error&)>(&Constraint::SetStiffness)),
    Member<Constraint>("GetDamping", static_cast<float (Constraint::*)() const>(&Constraint::GetDamping)),
    Member<Constraint>("SetDamping", static_cast<void (Constraint::*)(float, Error&)>(&Constraint::SetDamping)),
    Member<Constraint>("GetSaturation", static_cast<float (Constraint::*)() const>(&Constraint::GetSaturation)),
    Member<Constraint>("SetSaturation", static_cast<void (Constraint::*)(float, Error&)>(&Constraint::SetSaturation)),
    Member<Constraint>("Evaluate", static_cast<DynamicArray<float> (Constraint::*)() const>(&Constraint::Evaluate)),
    Member<Constraint>("GetConstraintForce", static_cast<Span<const float> (Constraint::*)(Error&) const>(&Constraint::GetConstraintForce)),
    Member<Constraint>("GetNumActors", static_cast<int (Constraint::*)() const>(&Constraint::GetNumActors)),
    Member<Constraint>("GetActor", static_cast<Actor* (Constraint::*)(int)>(&Constraint::GetActor)),
    Member<Constraint>("GetActor", static_cast<const Actor* (Constraint::*)(int) const>(&Constraint::GetActor)),
    Member<Constraint>("GetActorDofs", static_cast<Span<const int> (Constraint::*)(int) const>(&Constraint::GetActorDofs)),
    Member<Constraint>("SetTargetPosition", static_cast<void (Constraint::*)(const NdArray<float, 3>&, Error&)>(&Constraint::SetTargetPosition)),
    Member<Constraint>("SetTargetRotation", static_cast<void (Constraint::*)(const Quaternion&, Error&)>(&Constraint::SetTargetRotation)),
    Member<Constraint>("SetTargetDofValue", static_cast<void (Constraint::*)(float, Error&)>(&Constraint::SetTargetDofValue)),
    Member<Constraint>("UpdateOldTarget", static_cast<void (Constraint::*)(Error&)>(&Constraint::UpdateOldTarget)),
    Member<Constraint>("SetReferenceRotations", static_cast<void (Constraint::*)(const Quaternion&, const Quaternion&, Error&)>(&Constraint::SetReferenceRotations)),
    Member<Constraint>("GetMinValues", static_cast<Span<float> (Constraint::*)(Error&)>(&Constraint::GetMinValues)),
    Member<Constraint>("GetMaxValues", static_cast<Span<float> (Constraint::*)(Error&)>(&Constraint::GetMaxValues)),
    Member<Constraint>("RegisterQuery", static_cast<QueryHandle (Constraint::*)(QueryType, Error&)>(&Constraint::RegisterQuery)),
    Member<Constraint>("CancelQuery", static_cast<void (Constraint::*)(QueryHandle)>(&Constraint::CancelQuery)),
    Member<Constraint>("IsQuerySupported", static_cast<bool (Constraint::*)(QueryType) const>(&Constraint::IsQuerySupported)),
  // IKSolver
    Member<IKSolver>("SetSolverParams", static_cast<void (IKSolver::*)(IKSolverParams const&)>(&IKSolver::SetSolverParams)),
    Member<IKSolver>("GetSolverParams", static_cast<IKSolverParams (IKSolver::*)() const>(&IKSolver::GetSolverParams)),
    Member<IKSolver>("CreatePositionTarget", static_cast<Constraint* (IKSolver::*)(ActorHandle, NdArray<float, 3>, NdArray<float, 3>, float, Error&)>(&IKSolver::CreatePositionTarget)),
    Member<IKSolver>("ClearPositionTarget", static_cast<void (IKSolver::*)(ActorHandle, Error&)>(&IKSolver::ClearPositionTarget)),
    Member<IKSolver>("CreateRotationTarget", static_cast<Constraint* (IKSolver::*)(ActorHandle, NdArray<float, 3>, NdArray<float, 3>, float, Error&)>(&IKSolver::CreateRotationTarget)),
    Member<IKSolver>("ClearRotationTarget", static_cast<void (IKSolver::*)(ActorHandle, Error&)>(&IKSolver::ClearRotationTarget)),
    Member<IKSolver>("SolveIK", static_cast<bool (IKSolver::*)(Error&)>(&IKSolver::SolveIK)),
  // include/tavik/actor.h experimental
    Free("experimental::EnableNewtonEulerInertia", static_cast<void (*)(Actor*, bool, Error&)>(&experimental::EnableNewtonEulerInertia)),
    Free("experimental::IsNewtonEulerInertiaEnabled", static_cast<bool (*)(Actor const*, Error&)>(&experimental::IsNewtonEulerInertiaEnabled)),
    Free("experimental::GetSoftMaterialParamsField", static_cast<SoftMaterialParams (*)(Actor const*, int32_t, Error&)>(&experimental::GetSoftMaterialParamsField)),
    Free("experimental::SetSoftMaterialParamsField", static_cast<void (*)(Actor*, SoftMaterialParams const&, int32_t, Error&)>(&experimental::SetSoftMaterialParamsField)),
    Free("experimental::AddLinearTransmission", static_cast<int (*)(Actor*, LinearTransmissionParams const&, Error&)>(&experimental::AddLinearTransmission)),
    Free("experimental::AddSpatialTendon", static_cast<int (*)(Actor*, SpatialTendonParams const&, Error&)>(&experimental::AddSpatialTendon)),
    Free("experimental::AttachDisplacementControlActuator", static_cast<void (*)(Actor*, int, DisplacementControlActuatorParams const&, Error&)>(&experimental::AttachDisplacementControlActuator)),
    Free("experimental::AttachForceControlActuator", static_cast<void (*)(Actor*, int, ForceControlActuatorParams const&, Error&)>(&experimental::AttachForceControlActuator)),
    Free("experimental::AttachMcKibbenActuator", static_cast<void (*)(Actor*, int, McKibbenActuatorParams const&, Error&)>(&experimental::AttachMcKibbenActuator)),
    Free("experimental::SetTransmissionActuatorStateVariables", static_cast<void (*)(Actor*, int, Span<const float>, Error&)>(&experimental::SetTransmissionActuatorStateVariables)),
    Free("experimental::GetTransmissionActuatorStateVariables", static_cast<void (*)(Actor const*, int, Span<float>, Error&)>(&experimental::GetTransmissionActuatorStateVariables)),
    Free("experimental::GetNumTransmissionActuatorStateVariables", static_cast<int (*)(Actor const*, int, Error&)>(&experimental::GetNumTransmissionActuatorStateVariables)),
    Free("experimental::GetTransmissionDisplacement", static_cast<float (*)(Actor const*, int, Error&)>(&experimental::GetTransmissionDisplacement)),
    Free("experimental::GetTransmissionDisplacementJacobian", static_cast<void (*)(Actor const*, int, Span<float>, Error&)>(&experimental::GetTransmissionDisplacementJacobian)),
    Free("experimental::SetArticulatedForceAndTargetPose", static_cast<void (*)(Actor*, Span<const float>, Span<const ControlType>, Span<const int>, Error&)>(&experimental::SetArticulatedForceAndTargetPose)),
    Free("experimental::ConstrainNodesByPosition", static_cast<void (*)(Actor*, std::function<bool(int32_t, NdArray<float, 3>)> const&, Error&)>(&experimental::ConstrainNodesByPosition)),
    Free("experimental::GetContactForceWorldBatch", static_cast<float (*)(Span<const Actor* const>, Span<const Actor* const>, Error&)>(&experimental::GetContactForceWorldBatch)),
    Free("experimental::CreateNewtonEulerTerms", static_cast<NewtonEulerTerms* (*)(Actor*, Context*, Error&)>(&experimental::CreateNewtonEulerTerms)),
    Free("experimental::CreateIKSolver", static_cast<IKSolver* (*)(Scene*, Context*, Error&)>(&experimental::CreateIKSolver)),
    Free("experimental::DestroyIKSolver", static_cast<void (*)(IKSolver*, Context*, Error&)>(&experimental::DestroyIKSolver)),
    Free("experimental::IsValidIKSolver", static_cast<bool (*)(const IKSolver*, Context*, Error&)>(&experimental::IsValidIKSolver)),
  // include/tavik/actor.h diffsim
    Free("diffsim::ConvertArticulatedGradientLieToRotationVector", static_cast<void (*)(Actor const*, Span<const float>, Span<float>, Error&)>(&diffsim::ConvertArticulatedGradientLieToRotationVector)),
    Free("diffsim::ConvertArticulatedGradientRotationVectorToLie", static_cast<void (*)(Actor const*, Span<const float>, Span<float>, Error&)>(&diffsim::ConvertArticulatedGradientRotationVectorToLie)),
    Free("diffsim::GetCenterOfMassTransformBackward", static_cast<void (*)(Actor*, Span<const float>, Error&)>(&diffsim::GetCenterOfMassTransformBackward)),
    Free("diffsim::GetRootTransformBackward", static_cast<void (*)(Actor*, Span<const float>, Error&)>(&diffsim::GetRootTransformBackward)),
    Free("diffsim::GetContactForceWorldBackward", static_cast<void (*)(Actor*, Span<const float>, Error&)>(&diffsim::GetContactForceWorldBackward)),
    Free("diffsim::GetContactForceFromActorWorldBackward", static_cast<void (*)(Actor*, Actor const*, Span<const float>, Error&)>(&diffsim::GetContactForceFromActorWorldBackward)),
    Free("diffsim::GetArticulatedPoseBackward", static_cast<void (*)(Actor*, Span<const float>, Error&)>(&diffsim::GetArticulatedPoseBackward)),
    Free("diffsim::SetCenterOfMassTransformBackward", static_cast<void (*)(Actor const*, Span<float>, Error&)>(&diffsim::SetCenterOfMassTransformBackward)),
    Free("diffsim::SetVelocityBackward", static_cast<void (*)(Actor const*, Span<float>, Span<float>, Error&)>(&diffsim::SetVelocityBackward)),
    Free("diffsim::SetExternalForcesOnDofsBackward", static_cast<void (*)(Actor const*, Span<const int32_t>, Span<float>, Error&)>(&diffsim::SetExternalForcesOnDofsBackward)),
    Free("diffsim::SetArticulatedPoseFromJointsBackward", static_cast<void (*)(Actor const*, Span<float>, Error&)>(&diffsim::SetArticulatedPoseFromJointsBackward)),
    Free("diffsim::SetArticulatedJointVelocitiesBackward", static_cast<void (*)(Actor const*, Span<float>, Error&)>(&diffsim::SetArticulatedJointVelocitiesBackward)),
    Free("diffsim::SetArticulatedTargetPoseBackward", static_cast<void (*)(Actor const*, Span<float>, Error&)>(&diffsim::SetArticulatedTargetPoseBackward)),
    Free("diffsim::SetArticulatedTargetVelocityBackward", static_cast<void (*)(Actor const*, Span<float>, Error&)>(&diffsim::SetArticulatedTargetVelocityBackward)),
  // include/tavik/contact_params.h experimental
  // include/tavik/diffsim.h diffsim
    Free("diffsim::MakeSceneDifferentiable", static_cast<void (*)(Scene*, Error&)>(&diffsim::MakeSceneDifferentiable)),
    Free("diffsim::GetBackPropagationSolverParams", static_cast<BackPropagationSolverParams (*)(Scene const*, Error&)>(&diffsim::GetBackPropagationSolverParams)),
    Free("diffsim::SetBackPropagationSolverParams", static_cast<void (*)(Scene*, BackPropagationSolverParams const&, Error&)>(&diffsim::SetBackPropagationSolverParams)),
    Free("diffsim::GetBackPropagationSceneStats", static_cast<BackPropagationSceneStats (*)(Scene const*, Error&)>(&diffsim::GetBackPropagationSceneStats)),
    Free("diffsim::ResetBackPropagation", static_cast<void (*)(Scene*, Error&)>(&diffsim::ResetBackPropagation)),
    Free("diffsim::PrepareBackPropagate", static_cast<void (*)(Scene*, StateHandle, StateHandle, Error&)>(&diffsim::PrepareBackPropagate)),
    Free("diffsim::BackPropagate", static_cast<void (*)(Scene*, Error&)>(&diffsim::BackPropagate)),
    Free("diffsim::GetStepJacobian", static_cast<void (*)(Scene*, StateHandle, StateHandle, StateHandle, Span<float>, Span<float>, Error&)>(&diffsim::GetStepJacobian)),
  // include/tavik/experimental_rod_actor_params.h experimental
    Free("experimental::CreateRodActor", static_cast<Actor* (*)(Scene*, RodActorParams const&, Error&)>(&experimental::CreateRodActor)),
  // include/tavik/experimental_shapes.h experimental
  // include/tavik/experimental_shell_actor_params.h experimental
    Free("experimental::CreateShellActor", static_cast<Actor* (*)(Scene*, ShellActorParams const&, Error&)>(&experimental::CreateShellActor)),
  // include/tavik/polyline_shape.h experimental
  // include/tavik/scene.h experimental
    Free("experimental::GetDebugStats", static_cast<float (*)(Scene const*, Error&)>(&experimental::GetDebugStats)),
    Free("experimental::ApplyImprovedConvergenceSettings", static_cast<void (*)(Scene*, Error&)>(&experimental::ApplyImprovedConvergenceSettings)),
    Free("experimental::RestoreStateFromScene", static_cast<void (*)(Scene*, Scene const*, StateHandle, Error&)>(&experimental::RestoreStateFromScene)),
    Free("experimental::CreateSoftActor", static_cast<Actor* (*)(Scene*, SoftActorParams const&, ExperimentalSoftActorParams const&, Error&)>(&experimental::CreateSoftActor)),
    Free("experimental::CreateSoftSkinnedActor", static_cast<Actor* (*)(Scene*, SoftSkinnedActorParams const&, ExperimentalSoftSkinnedActorParams const&, Error&)>(&experimental::CreateSoftSkinnedActor)),
  // include/tavik/soft_skinned_actor_params.h experimental
  // include/tavik/transmission_params.h experimental
  };
}

// The calls any thread makes at any time (scene.h), and the context's own list of IK solvers.
const std::set<std::string> kUngated = {
    "Scene::GetContext", "Scene::GetHandle", "Scene::GetName", "Scene::GetDebugDraw",
    "Scene::RegisterPreStepCallback", "Scene::RegisterPostStepCallback", "Scene::CancelCallback",
    "Actor::GetHandle", "Actor::GetContext", "Actor::GetScene", "Constraint::GetHandle",
    "experimental::IsValidIKSolver"};

// What scene.h classes otherwise than the getter rule: the getters that give out a changeable
// object or view, the captures, which change nothing the caller sees, and the creator that copies
// an actor into an object of the context's are reads; the walks and functions that call the
// caller's function over the scene's objects hold it alone, and so do the setters' backward forms
// (setters, for the rule), which take their actor const.
const std::set<std::string> kReadsThatAreNoGetters = {
    "Scene::GetActor", "Scene::GetActors", "Scene::GetConstraint", "Scene::CaptureState",
    "Scene::CaptureStateToBytes", "Scene::CaptureStateToFile", "Constraint::GetActor", "Constraint::GetMinValues",
    "Constraint::GetMaxValues", "experimental::CreateNewtonEulerTerms"};
// Entries apply to the name and so to its overloads together, but have an effect only on rows
// whose getter flag is true. Scene::ForEachActor has two rows: the const one would count as a read
// and is turned into a change here, while the non-const one is a change already because it is
// absent from the set above.
const std::set<std::string> kGettersThatChange = {"Scene::ForEachActor",
                                                  "Scene::ForEachConstraint",
                                                  "Scene::EnumerateContactLayerNames",
                                                  "diffsim::SetCenterOfMassTransformBackward",
                                                  "diffsim::SetVelocityBackward",
                                                  "diffsim::SetExternalForcesOnDofsBackward",
                                                  "diffsim::SetArticulatedPoseFromJointsBackward",
                                                  "diffsim::SetArticulatedJointVelocitiesBackward",
                                                  "diffsim::SetArticulatedTargetPoseBackward",
                                                  "diffsim::SetArticulatedTargetVelocityBackward"};

// The text form that rows, declarations and the three sets above have in common: owner "Scene" and
// name "Step" give "Scene::Step", and an empty owner with "diffsim::BackPropagate" gives that name
// unchanged. The signature is not part of it, so overloads collide on purpose and have to be
// counted.
std::string Key(const Row& row) { return row.owner.empty() ? row.name : row.owner + "::" + row.name; }

// The class a call is expected to have in the last test. The getter flag gives the default, and
// each of the two exception sets reverses it in one direction only.
bool IsRead(const Row& row) {
    const std::string key = Key(row);
    // Worked cases: Scene::Step is no getter and is not listed, so it is a change.
    // Constraint::GetMinValues is no getter but is listed, so it is a read. Actor::GetMass is a
    // getter and not listed as changing, so it is a read. A new call that breaks the default needs
    // its key in the set that matches its flag.
    return row.getter ? kGettersThatChange.count(key) == 0 : kReadsThatAreNoGetters.count(key) != 0;
}

std::string ReadHeader(const char* name) {
    // The headers are found relative to the test data directory, which has to lie two levels below
    // the folder that holds include/tavik. Declared() builds the same path to list that folder.
    const std::filesystem::path path = std::filesystem::path(test::DataDir()) / ".." / ".." / "include" / "tavik" / name;
    std::ifstream file(path);
    // A non-fatal check, since the fatal kind cannot be used in a function that returns a value.
    // After a failed open the text is simply empty, and the missing classes and declarations then
    // show up as further failures.
    EXPECT_TRUE(file.good()) << path;
    std::stringstream text;
    text << file.rdbuf();
    // comments hold call names too
    return std::regex_replace(text.str(), std::regex("//[^\n]*"), "");
}

// The text between the brace after `from` and its match.
std::string Block(const std::string& text, size_t from) {
    // With no brace after `from`, or with `from` already npos, this is npos; the loop below then
    // does not run and the result is empty. Declared() relies on that when it has not found a
    // class.
    const size_t open = text.find('{', from);
    int depth = 0;
    // Starts on the opening brace itself, so the depth becomes 1 at once and is 0 again only at
    // the matching one. In "ns { a { b } c }" the braces at 3, 7, 11 and 15 give depths 1, 2, 1,
    // 0, and the result is the 11 characters from 4 to 14.
    for (size_t i = open; i < text.size(); ++i) {
        if (text[i] == '{') ++depth;
        // The depth is lowered only when the character is a closing brace, because && skips its
        // right side otherwise. Braces are counted as plain characters, so one inside a string or
        // character literal would count too.
        if (text[i] == '}' && --depth == 0) return text.substr(open + 1, i - open - 1);
    }
    // Reached when there is no opening brace or its match is missing; the caller gets an empty
    // body and collects nothing from it.
    return {};
}

// Each declaration's key, as often as it is declared.
std::multiset<std::string> Declared() {
    // A multiset because overloads share a key: the three declarations of Actor::ForEachNodeInside
    // must be counted as three for the comparison with the rows to notice a missing one.
    std::multiset<std::string> keys;
    // Header and class name for each interface whose methods are collected. The actor header
    // appears twice because it also declares IKSolver, and the class name becomes the front part
    // of the key.
    const std::pair<const char*, const char*> classes[] = {
        {"scene.h", "Scene"}, {"actor.h", "Actor"}, {"constraint.h", "Constraint"}, {"actor.h", "IKSolver"}};
    // Matches pure virtual methods, so a method with a body or a defaulted destructor is not
    // collected. Excluding the semicolon keeps a match within one declaration, and the lazy prefix
    // takes the first word that stands before a parenthesis: in `virtual void
    // ForEachActor(std::function<void(Actor*)> const& f) = 0;` that is ForEachActor, not the inner
    // void. The const is allowed for but not put into the key.
    const std::regex member("virtual\\s+[^;]*?\\b(\\w+)\\s*\\([^;]*?\\)\\s*(const)?\\s*=\\s*0\\s*;");
    for (const auto& [header, owner] : classes) {
        const std::string text = ReadHeader(header);
        // The definition is searched with its opening brace, so a forward declaration such as
        // `class Scene;` does not match. This first form has the export macro between the keyword
        // and the name.
        size_t at = text.find(std::string("class TAVIK_API ") + owner + " {");
        // The fallback for a class that is defined without the export macro.
        if (at == std::string::npos) at = text.find(std::string("class ") + owner + " {");
        // Does not stop the function: with npos, Block() returns an empty body, no key is added
        // for this class, and the first test then also reports its rows as no longer declared.
        EXPECT_NE(at, std::string::npos) << owner;
        const std::string body = Block(text, at);
        // The iterator refers to `body` without copying it, so the string has to be a named local
        // that lives through the loop. A default-constructed iterator marks the end.
        for (std::sregex_iterator m(body.begin(), body.end(), member), end; m != end; ++m)
            keys.insert(std::string(owner) + "::" + (*m)[1].str());
    }
    // the free functions of the two namespaces that take a scene, an actor, a constraint or a solver
    const std::regex function("TAVIK_API\\s+[^;{]*?\\b(\\w+)\\s*\\(([^;{]*?)\\)\\s*;");
    // Decides from the parameter text whether a free function concerns a scene object. `Scene*`,
    // `Actor const*` and the `Actor*` inside a span match, and so does a const reference to a
    // scene or an actor. The word boundary and the required `*` keep out names that merely contain
    // one of these words: SoftActorParams and ActorHandle alone do not bring a function into the
    // table.
    const std::regex object("\\b(Scene|Actor|Constraint|IKSolver)\\s*(const\\s*)?\\*|\\b(Scene|Actor)\\s+const\\s*&");
    // Walks the whole folder and not a fixed list, so a header added there is searched without a
    // change to this test. Subfolders are not entered, and the order, which is unspecified, does
    // not matter because the keys go into a sorted container.
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(test::DataDir()) / ".." / ".." /
                                                                  "include" / "tavik")) {
        const std::string text = ReadHeader(entry.path().filename().string().c_str());
        // The same word serves to find the namespace in the text and to prefix the key, so the
        // names in Rows() have to start with exactly one of these two.
        for (const char* space : {"experimental", "diffsim"}) {
            // Compared as literal text: the namespace must be opened in just this spelling, with
            // one space on each side of its name. The joined form `namespace tavik::diffsim {`
            // would not be found.
            const std::string opening = std::string("namespace ") + space + " {";
            // A header may open the same namespace more than once, so the search goes on one
            // character after each hit until none is left.
            for (size_t at = text.find(opening); at != std::string::npos; at = text.find(opening, at + 1)) {
                const std::string body = Block(text, at);
                // The pattern demands the export macro and a semicolon right after the parameter
                // list, and lets neither a semicolon nor an opening brace occur before that.
                // Functions defined inline with a body are therefore passed over, and a match
                // cannot run on into the next declaration.
                for (std::sregex_iterator m(body.begin(), body.end(), function), end; m != end; ++m) {
                    // The second group is the text between the outer parentheses. Since a
                    // semicolon has to follow the closing one, a nested pair as in
                    // `std::function<bool(int32_t, NdArray<float, 3>)>` does not end it early.
                    const std::string params = (*m)[2].str();
                    // A function that takes no scene object, or only a params struct, is left out.
                    // That is why some header groups in Rows() have a heading but no rows.
                    if (std::regex_search(params, object)) keys.insert(std::string(space) + "::" + (*m)[1].str());
                }
            }
        }
    }
    return keys;
}

// Compares table and headers in both directions by key and count. It makes no call and needs no
// scene; whether each call behaves is left to the other two tests, which rely on the table being
// complete.
TEST(SceneGateCoverage, EveryDeclaredCallHasItsRow) {
    std::multiset<std::string> rows;
    // Overloads stay separate entries here as well: the two Scene::GetActor rows give a count of
    // 2.
    for (const Row& row : Rows()) rows.insert(Key(row));
    const std::multiset<std::string> declared = Declared();
    // A floor under what the patterns find. A declaration that they miss and that has no row
    // either shows up in neither loop below, so if a change of header style made them miss many,
    // this is the check that can tell.
    EXPECT_GT(declared.size(), 250u);
    // The set visits each key once, while the comparison uses how often it occurs. If
    // Scene::GetActor is declared twice but has one row, the counts are 1 and 2 and the key is
    // reported.
    for (const std::string& key : std::set<std::string>(declared.begin(), declared.end()))
        EXPECT_EQ(rows.count(key), declared.count(key)) << key;
    // The other direction finds rows whose key is not among the collected declarations. A removed
    // function already fails to compile in Rows(), but one that still exists in a form the
    // patterns do not collect, for example a method that is no longer pure virtual, is noticed
    // only here.
    for (const std::string& key : std::set<std::string>(rows.begin(), rows.end()))
        EXPECT_EQ(declared.count(key), rows.count(key)) << key << " is no longer declared";
}

// A second thread enters Step and is parked there by a pre-step callback while this thread makes
// the calls of the table. Two promises order the threads: `held` says that the step has begun,
// `done` lets it finish. Nothing between the start of the thread and its join may leave the
// function early, or the joinable std::thread would be destroyed and end the process.
TEST(SceneGateCoverage, EveryGatedCallIsRefusedBesideAStepOnAnotherThread) {
    test::World w;
    Error error;
    // The simplest way to get a live constraint: it pivots the box that the fixture already has
    // and leaves the other parameters at their defaults.
    RigidPivotPositionConstraintParams pivot;
    pivot.actor = w.box->GetHandle();
    Constraint* constraint = w.scene->CreateRigidPivotPositionConstraint(pivot, error);
    IKSolver* solver = experimental::CreateIKSolver(w.scene, w.context, error);
    // The fatal check stands before the thread is started, where returning is still harmless.
    // Without a valid constraint and solver, the calls below would go through bad pointers.
    ASSERT_TRUE(error.IsOK()) << error.message;
    // The inner braces fill the one-element actor array with the box, which is also the scene's
    // single actor.
    const Targets targets{w.context, w.scene, w.box, constraint, solver, {w.box}};

    // A promise can be set only once, and a second set_value throws. The callback may therefore
    // run in one step only, which holds as long as the table's own Scene::Step row is refused.
    std::promise<void> held;
    std::promise<void> done;
    std::shared_future<void> finished = done.get_future().share();
    // Registered before the thread starts, so the step is sure to meet it. The lambda refers to
    // the promise and the future on this stack frame, which stays valid because the thread is
    // joined before they go out of scope.
    const CallbackHandle callback = w.scene->RegisterPreStepCallback(
        "hold", [&](const StepInfo&) {
            // Set from within the step, so whoever waits on it knows that the scene is stepping
            // and not merely that the thread has been started.
            held.set_value();
            // Keeps the step open for as long as the table takes. It returns only after `done` is
            // set, without depending on sleeps or timing.
            finished.wait();
        },
        0);
    std::thread stepper([&] { w.scene->Step(0.01); });
    // Without this wait the first calls could arrive before the step has begun and be admitted.
    // They would then be reported as unrefused, and a creating or destroying one would really
    // change the scene.
    held.get_future().wait();
    // Collects the log from here on. It is the second place where a refusal can show, and the only
    // one for methods such as Scene::SetGravity that have no Error parameter.
    test::AppLog log;
    // Gathers the keys and leaves the judgement to a single check after the join, so one run names
    // each call that got through, and no fatal assertion is needed while the thread is parked.
    std::vector<std::string> unrefused;
    for (const Row& row : Rows()) {
        // These calls may be made at any time, so they give no refusal and would be listed
        // wrongly. The key covers the overloads too: both Scene::GetContext rows are passed over.
        if (kUngated.count(Key(row)) != 0) continue;
        // Marks where this call's own warnings begin. Without it, the refusal of an earlier row
        // would still be in the log and would count for this one.
        const size_t before = log.Texts(LogChannel::Warning).size();
        const std::vector<std::string> errors = row.call(targets);
        // First source: the Error arguments of the call, of which a single matching text is
        // enough.
        bool refused = std::any_of(errors.begin(), errors.end(), IsThreadRefusal);
        const std::vector<std::string> warnings = log.Texts(LogChannel::Warning);
        // Second source: only the warnings added since the mark. With 3 texts before the call and
        // 4 after it, just index 3 is examined.
        for (size_t i = before; i < warnings.size(); ++i) refused = refused || IsThreadRefusal(warnings[i]);
        if (!refused) unrefused.push_back(Key(row));
    }
    // Must come before the join. The step waits for this promise, so joining first would leave
    // each thread waiting for the other.
    done.set_value();
    stepper.join();
    // Done after the join, when the step is over. The callback refers to locals of this function
    // and must not run in any later step.
    w.scene->CancelCallback(callback);
    EXPECT_TRUE(unrefused.empty()) << ::testing::PrintToString(unrefused);
    // Shows that the refusals had no effect: the box is still the only actor, so neither the
    // creating calls nor Scene::DestroyActor got through.
    EXPECT_EQ(w.scene->GetNumActors(), 1);
}

// The refusal of a change from inside a read of the same scene on the same thread (a teardown's
// among them).
bool IsInsideReadRefusal(const std::string& text) {
    // Again two wordings, one for ordinary calls and one for teardowns, each containing the scene
    // name "app". They differ from the texts of IsThreadRefusal, so a refusal for the wrong reason
    // is not accepted in either test.
    return text.find("of scene \"app\" called from inside one of that scene's reads") != std::string::npos ||
           text.find("\"app\" from inside one of its own calls") != std::string::npos;
}

// Needs one thread only. Looking up an actor handle of another scene makes Scene::GetActor log a
// warning while that read is still going on, and the log callback uses this moment to run the
// table from inside it. Admitted reads really execute here with their value-initialized arguments;
// whatever else they report does not matter, since only the two refusal texts are looked for.
TEST(SceneGateCoverage, EveryCallReadsOrChangesAsTheHeaderClassesIt) {
    test::World w;
    // A second scene in the same context. It exists only to own an actor whose handle the scene
    // under test will not accept.
    Scene* other = w.context->CreateScene("other");
    Error error;
    // Only the handle is kept. The actor stays in the other scene, which is why it does not appear
    // in the count of actors checked at the end.
    const ActorHandle foreign = other->CreateRigidActor(test::World::BoxParams(*w.context, 0.2f, error), error)->GetHandle();
    RigidPivotPositionConstraintParams pivot;
    pivot.actor = w.box->GetHandle();
    Constraint* constraint = w.scene->CreateRigidPivotPositionConstraint(pivot, error);
    IKSolver* solver = experimental::CreateIKSolver(w.scene, w.context, error);
    // Checked before the log callback is installed, so a failed setup returns while no callback
    // refers to this function's locals.
    ASSERT_TRUE(error.IsOK()) << error.message;
    const Targets targets{w.context, w.scene, w.box, constraint, solver, {w.box}};

    // every call is made from the log's function, inside the read that warns of the foreign handle
    std::vector<std::string> warnings;
    // Filled inside the callback and judged after it has been removed. Each entry says which way
    // the call went wrong, for instance a key followed by " admitted" for a change that was let
    // through.
    std::vector<std::string> misclassed;
    // Serves twice: it keeps the table from being started again by the warnings that its own calls
    // log, and it later proves that the table was run at all.
    bool inside = false;
    // The callback captures the locals above by reference and is called again, nested, whenever a
    // call from the table logs something. It has to be taken out before those locals go out of
    // scope.
    SetLogCallback([&](LogChannel channel, const char* text, const char*, int) {
        // Comes before the early return on the next line, so the warnings of the nested calls are
        // recorded too. Those are the ones the loop below examines.
        if (channel == LogChannel::Warning) warnings.push_back(text);
        // Only the warning about the foreign handle starts the table, because it is known to come
        // from inside a read. Nested messages stop here, even if they hold the same words.
        if (inside || std::string(text).find("different scene") == std::string::npos) return;
        // Set before the first call, since that call may already log and come back into this
        // function. It is not reset, so the table runs once.
        inside = true;
        for (const Row& row : Rows()) {
            // Ungated calls are neither reads nor changes in this sense: they would not be
            // refused, and IsRead() has no meaningful answer for them.
            if (kUngated.count(Key(row)) != 0) continue;
            // The nested callback appends to this same vector while the call runs, so the texts
            // from this index on belong to this row.
            const size_t before = warnings.size();
            const std::vector<std::string> errors = row.call(targets);
            bool refused = std::any_of(errors.begin(), errors.end(), IsInsideReadRefusal);
            // Goes by index, not by iterator, over a vector that may have been reallocated during
            // the call.
            for (size_t i = before; i < warnings.size(); ++i) refused = refused || IsInsideReadRefusal(warnings[i]);
            // Equality is the failure. A read that is refused gives true and true, a change that
            // is admitted gives false and false, and both are wrong. An admitted Actor::GetMass
            // gives false and true, a refused Scene::Step true and false, and both pass.
            if (refused == IsRead(row)) misclassed.push_back(Key(row) + (refused ? " refused" : " admitted"));
        }
    });
    // This one call drives the test: the table runs before it returns. The lookup itself still has
    // to come back with null, as the handle belongs to the other scene.
    EXPECT_EQ(w.scene->GetActor(foreign), nullptr);
    // Removed ahead of the checks, so later log output, including that of the fixture's teardown,
    // cannot reach a lambda whose captured locals are gone.
    SetLogCallback(nullptr);
    // Guards against an empty success: if the warning were not logged, or no longer said
    // "different scene", no row would run and the list of misclassed calls would be empty as well.
    EXPECT_TRUE(inside);
    EXPECT_TRUE(misclassed.empty()) << ::testing::PrintToString(misclassed);
    Error after;
    // experimental::DestroyIKSolver was among the calls with this very solver, so finding it still
    // valid confirms that its refusal left the object alone.
    EXPECT_TRUE(experimental::IsValidIKSolver(solver, w.context, after));
    // The creating calls and Scene::DestroyActor had to be refused, so the box is still the only
    // actor of this scene.
    EXPECT_EQ(w.scene->GetNumActors(), 1);
    // Only the pivot constraint from the setup remains: both Scene::DestroyConstraint overloads
    // were turned away, and so were the calls that create constraints.
    EXPECT_EQ(w.scene->GetNumConstraints(), 1);
}

}  // namespace
}  // namespace tavik::tavik_scene_gate_coverage_threads_test
