#pragma once
// Transmissions of an articulated actor: maps of its configuration to one scalar displacement x,
// through which an actuator adds an energy E(x) to the actor's equations (residual dE/dx g and
// Hessian d2E/dx2 g g^T, g the gradient of x by the actor's DoFs). A linear transmission weighs
// single-DoF joint coordinates; a spatial tendon measures a path routed through points fixed on
// the links, plus such joint terms, from its length with every DoF at zero.
#include <tavik/dynamic_array.h>
#include <tavik/quaternion.h>
#include <tavik/span.h>
#include <tavik/transmission_params.h>
#include <tavik_core/articulated_body/articulated_body.h>
#include <tavik_core/articulated_body/transmission_actuators.h>
#include <tavik_core/linear_algebra/matrix_fwd.h>
#include <tavik_core/solvers/assembly_params.h>

#include <cstdint>
#include <memory>

namespace tavik {

class Transmission {
public:
    using JacobianView = Matrix<const float, -1, -1, krylov::Direction::RowMajor, krylov::Ownership::View, 0>;
    using Hessian = Matrix<float, -1, -1, krylov::Direction::ColMajor, krylov::Ownership::Owner, 0>;

    virtual ~Transmission() = default;

    // x of the links' centre-of-mass frames (one per link) and the reduced pose.
    virtual float Displacement(Span<const TransformRT> linkTransforms, Span<const float> reducedPose) const = 0;
    // out = dx/dq over its whole length (zeros past the DoFs used); J is the articulated
    // Jacobian of those link transforms (6 rows per link, one column per DoF).
    virtual void DisplacementJacobian(Span<const TransformRT> linkTransforms, const JacobianView& jacobian,
                                      Span<float> out) const = 0;
    // Adds the actuator's energy, dE/dx g and d2E/dx2 g g^T for the requested outputs; nothing
    // without an actuator. The stage-start transforms and pose give the actuator its x0, and a
    // positive semi-definite request clamps a negative (or NaN) d2E/dx2 to zero. Gradient target
    // 1 (by the stage-start state) adds dE/dx0 g0 instead, g0 the gradient of x0 by the
    // stage-start DoFs (J then the stage-start Jacobian), and no Hessian; the targets past it
    // (derived state, controller targets), on which the energy does not depend, only the energy.
    virtual void AddObjResDRes(Span<const TransformRT> linkTransforms, Span<const TransformRT> linkTransformsStageStart,
                               const JacobianView& jacobian, Span<const float> reducedPose,
                               Span<const float> reducedPoseStageStart, float stepSize, const AssemblyParams& params,
                               double& objective, Span<float> residual, Hessian& dResidual) const = 0;

    const TransmissionActuator* GetActuator() const { return actuator.get(); }
    TransmissionActuator* GetActuator() { return actuator.get(); }
    // Replaces (and destroys) the previous actuator.
    void SetActuator(std::unique_ptr<TransmissionActuator> newActuator) { actuator = std::move(newActuator); }

protected:
    explicit Transmission(std::unique_ptr<TransmissionActuator> a) : actuator(std::move(a)) {}

    // What the actuator asks of an assembly at x (x0 at stage start); false when nothing is requested.
    struct ActuatorTerms {
        float energy = 0, gradient = 0, hessian = 0;
    };
    bool EvaluateActuator(float x, float x0, float stepSize, const AssemblyParams& params, double& objective,
                          ActuatorTerms& terms) const;

    std::unique_ptr<TransmissionActuator> actuator;
};

class LinearTransmission final : public Transmission {
public:
    struct Term {
        int32_t joint;
        int32_t poseOffset;
        int32_t dofOffset;
        float coefficient;
    };

    // One term per joint, in order; the joints are valid single-DoF joints and the spans equally long.
    LinearTransmission(Span<const int> joints, Span<const float> coefficients, Span<const ArticulatedDofInfo> dofInfos,
                       Span<const ArticulatedPoseInfo> poseInfos, std::unique_ptr<TransmissionActuator> actuator);

    float Displacement(Span<const TransformRT> linkTransforms, Span<const float> reducedPose) const override;
    void DisplacementJacobian(Span<const TransformRT> linkTransforms, const JacobianView& jacobian,
                              Span<float> out) const override;
    void AddObjResDRes(Span<const TransformRT> linkTransforms, Span<const TransformRT> linkTransformsStageStart,
                       const JacobianView& jacobian, Span<const float> reducedPose,
                       Span<const float> reducedPoseStageStart, float stepSize, const AssemblyParams& params,
                       double& objective, Span<float> residual, Hessian& dResidual) const override;

    Span<const Term> GetTerms() const { return Span<const Term>(terms.data(), terms.size()); }

private:
    DynamicArray<Term> terms;
};

class SpatialTendon final : public Transmission {
public:
    // The routing is valid (see transmission::AddSpatialTendon); centres of mass one per link in
    // link coordinates. The rest length is measured with every DoF at zero and the root at the
    // identity.
    SpatialTendon(Span<const RoutingElement> elements, Span<const ArticulatedJointType> jointTypes,
                  Span<const NdArray<float, 3>> jointAxes, Span<const ArticulatedDofInfo> dofInfos,
                  Span<const ArticulatedPoseInfo> poseInfos, Span<const int> parents,
                  Span<const ArticulatedRestTransform> restTransforms, Span<const NdArray<float, 3>> centersOfMass,
                  std::unique_ptr<TransmissionActuator> actuator);

    float Displacement(Span<const TransformRT> linkTransforms, Span<const float> reducedPose) const override;
    void DisplacementJacobian(Span<const TransformRT> linkTransforms, const JacobianView& jacobian,
                              Span<float> out) const override;
    void AddObjResDRes(Span<const TransformRT> linkTransforms, Span<const TransformRT> linkTransformsStageStart,
                       const JacobianView& jacobian, Span<const float> reducedPose,
                       Span<const float> reducedPoseStageStart, float stepSize, const AssemblyParams& params,
                       double& objective, Span<float> residual, Hessian& dResidual) const override;

    // The routing with waypoint positions relative to their link's centre of mass.
    Span<const RoutingElement> GetRoutingElements() const {
        return Span<const RoutingElement>(routingElements.data(), routingElements.size());
    }
    float GetRestLength() const { return restLength; }

private:
    struct LinearJointTerm {
        int32_t poseOffset;
        int32_t dofOffset;
        float coefficient;
    };
    // A waypoint, in routing order: its link, that link's place in weightedLinks, the place of the
    // waypoint before's link where a segment joins the two (-1 where none does) and the number of
    // linear-joint terms before it.
    struct WaypointRecord {
        int32_t link;
        int32_t slot;
        int32_t startSlot;
        int32_t jointsBefore;
    };
    // Each weighted link's weights take a row of eight floats: force, torque, two unused.
    static constexpr size_t kWeightStride = 8;

    // The routed length: segments between consecutive waypoints plus the linear-joint terms (left
    // out with an empty pose). With `weights` also each weighted link's six weights w (force row,
    // then torque row; zeroed by the caller) such that Jᵀ w is the waypoints' share of dx/dq.
    float RoutedLength(Span<const TransformRT> linkTransforms, Span<const float> reducedPose, float* weights) const;
    // out := Jᵀ w (zeros past J's columns) plus the linear-joint coefficients.
    void GradientFromWeights(const JacobianView& jacobian, const float* weights, Span<float> out) const;

    DynamicArray<RoutingElement> routingElements;
    DynamicArray<LinearJointTerm> linearJoints;  // one per linear-joint element, in order
    // the waypoints in groups of eight lanes, the last group padded with copies of the first waypoint
    DynamicArray<WaypointRecord> waypoints;
    DynamicArray<float> waypointPoints;  // per group: the x of its eight waypoints, then the y, then the z
    size_t waypointCount = 0;
    DynamicArray<int32_t> weightedLinks;  // the links that carry waypoints, ascending
    float restLength = 0;
};

}  // namespace tavik
