/*
 * Describes the solver enumerations to the typlex reflection library, one block per enumeration,
 * so that their values can be handled by type name and item name. Each block opens with the
 * enumeration and the quoted name it is known by, lists its enumerators, and closes before the
 * next one begins. The blocks share no state and do not refer to each other, but all of them rely
 * on the enumerations coming from the settings header included above. The lists are written out by
 * hand, so an enumerator added, renamed or moved there has to be changed here as well.
 */
#pragma once
// Type infos of the solver settings: the eleven solver enumerations ("tavik::" and the enum's
// name; int32 items in declaration order, construct gives 0) and the optional settings record
// "std::optional<tavik::SolverParams>" that scene descriptions hold. The records' own getters are
// their static GetTypeInfo members.
#include <tavik/solver_params.h>

#include <typlex/declare.h>
#include <typlex/optional_type_info.h>

// Items carry no enumeration name of their own, so they belong to the block they stand in: LU and
// LDLT appear here and again under PreconditionerType as separate items. Order matters too: with
// plain consecutive numbering from 0, CG is 0 and Auto is 13, so a freshly constructed value means
// CG, not Auto.
TX_BeginEnum(tavik::LinearSolverType, "tavik::LinearSolverType")
    TX_EnumItem(CG)
    TX_EnumItem(GMRES)
    TX_EnumItem(CudaCG)
    TX_EnumItem(CudaGMRES)
    TX_EnumItem(AugmentedCG)
    TX_EnumItem(LDLT)
    TX_EnumItem(LU)
    TX_EnumItem(AsyncCG)
    TX_EnumItem(ParallelCG)
    TX_EnumItem(MINRES)
    TX_EnumItem(ExperimentalCudaSparseCholesky)
    TX_EnumItem(ExperimentalCudaSparseLDLT)
    TX_EnumItem(ExperimentalCudaSparseLU)
    TX_EnumItem(Auto)
TX_EndEnum

TX_BeginEnum(tavik::PreconditionerType, "tavik::PreconditionerType")
    TX_EnumItem(None)
    TX_EnumItem(Jacobi)
    TX_EnumItem(BlockJacobi)
    TX_EnumItem(SSOR)
    TX_EnumItem(BlockSSOR)
    TX_EnumItem(LU)
    TX_EnumItem(AMG)
    TX_EnumItem(SymInverse)
    TX_EnumItem(LDLT)
    TX_EnumItem(ILU0)
    TX_EnumItem(IC0)
    TX_EnumItem(PerActor)
    TX_EnumItem(ColoredSSOR)
TX_EndEnum

TX_BeginEnum(tavik::LinearSolverConvergenceNorm, "tavik::LinearSolverConvergenceNorm")
    TX_EnumItem(ResidualL2)
    TX_EnumItem(PreconditionedResidualL2)
    TX_EnumItem(ResidualPreconditionerInduced)
TX_EndEnum

TX_BeginEnum(tavik::LinearToleranceStrategy, "tavik::LinearToleranceStrategy")
    TX_EnumItem(Constant)
    TX_EnumItem(EisenstatWalker1)
    TX_EnumItem(EisenstatWalker2)
    TX_EnumItem(EisenstatWalker3)
TX_EndEnum

TX_BeginEnum(tavik::NonLinearSolverType, "tavik::NonLinearSolverType")
    TX_EnumItem(Newton)
    TX_EnumItem(BFGS)
    TX_EnumItem(SR1)
TX_EndEnum

TX_BeginEnum(tavik::NonLinearSolverConvergenceMode, "tavik::NonLinearSolverConvergenceMode")
    TX_EnumItem(Global)
    TX_EnumItem(PerActorWeighted)
TX_EndEnum

TX_BeginEnum(tavik::PsdProjectionMode, "tavik::PsdProjectionMode")
    TX_EnumItem(Never)
    TX_EnumItem(Always)
    TX_EnumItem(IfFailRetry)
    TX_EnumItem(IfFailAlways)
TX_EndEnum

TX_BeginEnum(tavik::LineSearchType, "tavik::LineSearchType")
    TX_EnumItem(None)
    TX_EnumItem(Simple)
    TX_EnumItem(Armijo)
    TX_EnumItem(WolfeWeak)
    TX_EnumItem(WolfeStrong)
    TX_EnumItem(ResidualNorm)
    TX_EnumItem(ArmijoOrResidualNorm)
TX_EndEnum

TX_BeginEnum(tavik::VerbosityLevel, "tavik::VerbosityLevel")
    TX_EnumItem(Silent)
    TX_EnumItem(Error)
    TX_EnumItem(Warning)
    TX_EnumItem(Verbose)
TX_EndEnum

TX_BeginEnum(tavik::IntegrationMethod, "tavik::IntegrationMethod")
    TX_EnumItem(BackwardEuler)
    TX_EnumItem(BDF2)
    TX_EnumItem(BDF3)
    TX_EnumItem(DIRK22)
    TX_EnumItem(DIRK23)
    TX_EnumItem(DIRK33)
    TX_EnumItem(SymplecticDIRK12)
    TX_EnumItem(SymplecticDIRK22)
TX_EndEnum

TX_BeginEnum(tavik::CoulombFrictionModel, "tavik::CoulombFrictionModel")
    TX_EnumItem(C1Regularized)
    TX_EnumItem(CinfRegularized)
TX_EndEnum
