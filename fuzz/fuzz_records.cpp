/*
 * Builds the tables of type infos that the fuzz targets pick from, and the helpers they share.
 * Each table entry pairs a name with a function that fetches the type info on demand, so a target
 * can create, read, write and delete an object knowing nothing of its C++ type. Two structs
 * defined here are reflected with the TX macros and join the engine's records through the
 * Containers entry. The log is silenced before the first input, and a failed check ends the
 * process.
 */
#include "fuzz_records.h"

#include <tavik/actor_params.h>
#include <tavik/articulated_actor_params.h>
#include <tavik/constraint_params.h>
#include <tavik/contact_params.h>
#include <tavik/grid_sdf_params.h>
#include <tavik/log_channel.h>
#include <tavik/prefab.h>
#include <tavik/prefab_actors.h>
#include <tavik/soft_material_params.h>
#include <tavik/solver_params.h>
#include <tavik_core/articulated_body/body_state.h>
#include <tavik_core/articulated_body/controller_target.h>
#include <tavik_core/elements/rigid_transform_eval.h>
#include <tavik_core/elements/rod_pose.h>
#include <tavik_core/geometry/geometry_utils.h>
#include <tavik_core/geometry/model_data.h>
#include <tavik_core/integration/integration_bundle.h>
#include <tavik_core/linear_algebra/matrix_reflection.h>
#include <tavik/per_element_material_data.h>
#include <tavik_core/net/debugger_protocol.h>
#include <tavik_core/solvers/differentiable_components.h>
#include <tavik_core/utils/coordinate_space_reflection.h>
#include <tavik_core/utils/reflection.h>
#include <tavik_core/utils/state_reflection.h>

#include <typlex/json_value_type_info.h>
#include <typlex/map_type_info.h>
#include <typlex/optional_type_info.h>
#include <typlex/pair_type_info.h>
#include <typlex/stream.h>
#include <typlex/variant_type_info.h>

#include "world/recording_params_reflection.h"
#include "world/tavik_common_components.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <unordered_map>
#include <utility>
#include <variant>

namespace tavik::fuzz {

// A memcpy-safe block holding a bool: its raw bytes are checked when read.
struct FlagBlock {
    int32_t id = 0;
    // C++ gives a bool only two valid values, so a raw byte such as 2 copied into this field would
    // make later reads of it undefined.
    bool enabled = false;

    static const Typlex::TypeInfo* GetTypeInfo();
};

// Every container kind once, with elements whose byte forms are small or empty.
struct Containers {
    std::map<std::string, std::pair<int32_t, float>> named;
    // std::vector<bool> packs its elements into bits and has no bool objects to point at, so its
    // elements can't be filled through a bool pointer as other vectors' can.
    std::unordered_map<int32_t, std::vector<bool>> bits;
    // Starts as the int32_t 0, since a default-made variant holds its first alternative.
    std::variant<int32_t, DynamicString, NdArray<float, 3>> choice;
    // Has two distinct empty states: no array at all, and an array with no elements.
    std::optional<DynamicArray<double>> samples;
    picojson::value extra;
    DynamicArray<VectorXf> vectors;
    std::vector<std::pair<uint8_t, uint8_t>> pairs;
    std::vector<picojson::value> values;
    DynamicArray<FlagBlock> flags;
    dbg::StepMode mode = dbg::StepMode::Pause;
    // Holds 0 to 65535, so a JSON number such as 70000 has no exact value here.
    uint16_t port = 0;
    float scale = 1;

    static const Typlex::TypeInfo* GetTypeInfo();
};

}  // namespace tavik::fuzz

// The macros stand at global scope and name the types in full, so the namespace is closed before
// them and reopened after. A field added to either struct needs its own TX_Field line to be part
// of the reflection.
TX_BeginMemberStruct(tavik::fuzz::FlagBlock, "tavik::fuzz::FlagBlock", true)
    TX_Field(id)
    TX_Field(enabled)
TX_EndMemberStruct

TX_BeginMemberStruct(tavik::fuzz::Containers, "tavik::fuzz::Containers", false)
    TX_Field(named)
    TX_Field(bits)
    TX_Field(choice)
    TX_Field(samples)
    TX_Field(extra)
    TX_Field(vectors)
    TX_Field(pairs)
    TX_Field(values)
    TX_Field(flags)
    TX_Field(mode)
    TX_Field(port)
    TX_Field(scale)
TX_EndMemberStruct

namespace tavik::fuzz {

namespace {

// Gives every type a plain function of one signature, whose address can sit in a constexpr table;
// the type info itself is fetched only when an entry is called.
template <typename T>
const Typlex::TypeInfo* InfoOf() {
    return TyplexTypeTraits<T>::GetTypeInfo();
}

// Position matters: with 29 entries, a first byte of 30 picks index 1, SolverParams. Adding,
// removing or moving an entry changes which record the existing inputs reach.
constexpr RecordEntry kRecords[] = {
    {"Containers", InfoOf<Containers>},
    {"SolverParams", InfoOf<SolverParams>},
    {"RecordingParams", InfoOf<RecordingParams>},
    {"ContactParams", InfoOf<ContactParams>},
    {"GridSdfParams", InfoOf<GridSdfParams>},
    {"SoftMaterialParams", InfoOf<SoftMaterialParams>},
    {"RigidActorParams", InfoOf<RigidActorParams>},
    {"SoftActorParams", InfoOf<SoftActorParams>},
    {"ArticulatedLinkParams", InfoOf<ArticulatedLinkParams>},
    {"ArticulatedJointParams", InfoOf<ArticulatedJointParams>},
    {"ArticulatedSkinParams", InfoOf<ArticulatedSkinParams>},
    {"PoseTrackingParams", InfoOf<PoseTrackingParams>},
    {"RigidSphericalJointConstraintParams", InfoOf<RigidSphericalJointConstraintParams>},
    {"DeformableNodeToRigidConstraintParams", InfoOf<DeformableNodeToRigidConstraintParams>},
    {"ScenePrefab", InfoOf<prefab::ScenePrefab>},
    {"RigidActorPrefab", InfoOf<prefab::RigidActorPrefab>},
    {"ArticulatedActorPrefab", InfoOf<prefab::ArticulatedActorPrefab>},
    {"ModelData", InfoOf<ModelData>},
    {"PerElementSoftMaterialData", InfoOf<PerElementSoftMaterialData>},
    {"CoordinateSpace", InfoOf<CoordinateSpace>},
    {"CControllerTarget", InfoOf<CControllerTarget<TimeStep::Current>>},
    {"CIntegrationRigidVels", InfoOf<CIntegrationRigidVels>},
    {"CIntegrationRodPoses", InfoOf<CIntegrationRodPoses>},
    {"CRigidTransformEval", InfoOf<CRigidTransformEval>},
    {"CDiffStateGrad", InfoOf<CDiffStateGrad>},
    {"CExternalForces", InfoOf<CExternalForces>},
    {"CSceneTime", InfoOf<CSceneTime>},
    {"CIntegrationRigidStates", InfoOf<CIntegrationRigidStates>},
    {"BoundingVolume", InfoOf<BoundingVolume>},
};

// The decoding targets search this table by type id, so order does not affect what they find, but
// a message type left out is refused as unknown.
constexpr RecordEntry kMessages[] = {
    {"LogMessage", InfoOf<dbg::protocol::LogMessage>},
    {"PingRequest", InfoOf<dbg::protocol::PingRequest>},
    {"PingReply", InfoOf<dbg::protocol::PingReply>},
    {"SceneAddRemove", InfoOf<dbg::protocol::SceneAddRemove>},
    {"SceneStepRequest", InfoOf<dbg::protocol::SceneStepRequest>},
    {"SceneStepReply", InfoOf<dbg::protocol::SceneStepReply>},
    {"SceneSyncRequest", InfoOf<dbg::protocol::SceneSyncRequest>},
    {"SceneSyncReply", InfoOf<dbg::protocol::SceneSyncReply>},
    {"WelcomeMessage", InfoOf<dbg::protocol::WelcomeMessage>},
    {"SceneReply", InfoOf<dbg::protocol::SceneReply>},
};

}  // namespace

Span<const RecordEntry> Records() { return {kRecords, std::size(kRecords)}; }

Span<const RecordEntry> DebuggerMessages() { return {kMessages, std::size(kMessages)}; }

// An empty result can also come from a type that writes no bytes, which is why the byte round trip
// accepts it when the type's size is 0. The bytes are copied into a vector because the writer ends
// with this call.
std::vector<uint8_t> ToBytes(const Typlex::TypeInfo& type, const void* object) {
    Typlex::VecStreamWriter writer;
    if (!Typlex::detail::ToBytes(object, type, writer)) return {};
    const auto bytes = writer.GetBytes();
    return {bytes.begin(), bytes.end()};
}

// the readers' reports of refused input would drown the fuzzer's own output
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    SetLogCallback([](LogChannel, const char*, const char*, int) {});
    return 0;
}

// Aborts instead of throwing, so no catch block in a target can swallow a finding, and libFuzzer
// treats the abort as a crash of the current input. Unlike assert, it also works in builds with
// NDEBUG. Static destructors do not run on this path, so temporary files that targets remove at
// exit stay behind.
void Require(bool condition, const char* what) {
    if (condition) return;
    std::fprintf(stderr, "fuzz finding: %s\n", what);
    std::abort();
}

}  // namespace tavik::fuzz
