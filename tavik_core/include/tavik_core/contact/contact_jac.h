#pragma once
// The contact Jacobian of one side of one detection result: per contact, the derivative of the
// contact point's position with respect to a short list of island DoFs. A DoF row and a value
// block may each be shared by every contact (a rigid body's contacts all depend on the same six
// DoFs); each DoF row is compressed into runs of consecutive DoFs for the assembly.
#include <tavik/dynamic_array.h>
#include <tavik_core/linear_algebra/matrix_fwd.h>
#include <tavik_core/utils/index_groups.h>

#include <cstdint>

namespace tavik {

struct ContactJac {
    using DofView = Matrix<int, -1, -1, krylov::Direction::RowMajor, krylov::Ownership::View, 0>;
    using GroupView = Matrix<IndexGroup, -1, -1, krylov::Direction::RowMajor, krylov::Ownership::View, 0>;
    using ValueView = Matrix<float, 3, -1, krylov::Direction::ColMajor, krylov::Ownership::View, 0>;
    using AuxView = Matrix<const float, -1, -1, krylov::Direction::ColMajor, krylov::Ownership::View, 0>;

    // The owned storage behind the views.
    struct Data {
        DynamicArray<int> dofStorage;           // DoF indices, row by row
        DynamicArray<IndexGroup> groupStorage;  // index groups, rows x stride
        DynamicArray<int> groupCounts;          // valid groups per row
        DynamicArray<float> valueStorage;       // Jacobian values, 3 floats per column
    };

    // Stores the five arguments and sizes the DoF rows (1 row with sharedDofs, else numContacts,
    // of numDofs each) and the value columns (numValueCols, times numContacts unless sharedValues)
    // without initialising new elements; capacity is kept. Clears groupsInitialized; groups,
    // groupCounts and jacAux stay as they are. Sizes must not be negative.
    void Resize(bool sharedDofs, bool sharedValues, int numValueCols, int numDofs, int numContacts);

    // Builds groups and groupCounts from the DoF rows (per-contact rows cut at three, a shared row
    // not) and sets groupsInitialized. With no contacts it only sets groupsInitialized.
    void CompressIndices();

    ContactJac() = default;
    // An empty record whose four arrays take their blocks from `allocator`.
    explicit ContactJac(Allocator* allocator) noexcept
        : data{DynamicArray<int>(allocator), DynamicArray<IndexGroup>(allocator), DynamicArray<int>(allocator),
               DynamicArray<float>(allocator)} {}
    // The views point into `data`, whose blocks move with it; a copy would point into its source.
    // A moved-from record may only be destroyed or assigned to.
    ContactJac(const ContactJac&) = delete;
    ContactJac& operator=(const ContactJac&) = delete;
    ContactJac(ContactJac&&) noexcept = default;
    // Takes `other`'s arrays and points the views at them (assigning a view would copy elements).
    ContactJac& operator=(ContactJac&& other);

    Data data;
    DofView dofs;        // rows x numDofs island DoF indices; row r belongs to contact r (or all)
    GroupView groups;    // rows x stride, row r's first groupCounts[r] entries are valid
    ValueView values;    // 3 x columns; contact r owns columns r x numValueCols onward (or all)
    // Borrowed numValueCols x numDofs map (articulated links, with sharedDofs): a contact's
    // Jacobian is its value block times jacAux. Empty unless a writer sets it.
    AuxView jacAux;
    bool groupsInitialized = false;  // groups and groupCounts describe the current dofs
    bool sharedDofs = false;         // one DoF row for all contacts
    bool sharedValues = false;       // one value block for all contacts
    int32_t numDofs = 0;             // DoF indices per row
    int32_t numValueCols = 0;        // value columns per contact
    int32_t numContacts = 0;
};

}  // namespace tavik
