/*
 * Sizes, moves and index-compresses the storage of a contact Jacobian. The matrices `dofs`,
 * `groups` and `values` are views into the arrays of `data`, so code that resizes or replaces an
 * array must reset its view. Resize fixes the shape and leaves new contents unset; the DoF indices
 * have to be written before CompressIndices reads them.
 */
#include <tavik_core/contact/contact_jac.h>
#include <tavik_core/utils/debug_inl.h>
#include <tavik_core/utils/filo_allocator.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <utility>

namespace tavik {

ContactJac& ContactJac::operator=(ContactJac&& other) {
    if (this == &other) return *this;
    data.dofStorage = std::move(other.data.dofStorage);
    data.groupStorage = std::move(other.data.groupStorage);
    data.groupCounts = std::move(other.data.groupCounts);
    data.valueStorage = std::move(other.data.valueStorage);
    // The views are rebuilt on this object's own storage, and only their dimensions come from the
    // other object, whose counts and flags stay as they were.
    dofs.Reset(data.dofStorage.data(), other.dofs.Rows(), other.dofs.Cols());
    groups.Reset(data.groupStorage.data(), other.groups.Rows(), other.groups.Cols());
    values.Reset(data.valueStorage.data(), 3, other.values.Cols());
    jacAux.Reset(other.jacAux);
    groupsInitialized = other.groupsInitialized;
    sharedDofs = other.sharedDofs;
    sharedValues = other.sharedValues;
    numDofs = other.numDofs;
    numValueCols = other.numValueCols;
    numContacts = other.numContacts;
    return *this;
}

void ContactJac::Resize(bool sharedDofs, bool sharedValues, int numValueCols, int numDofs, int numContacts) {
    TAVIK_ASSERT(numValueCols >= 0 && numDofs >= 0 && numContacts >= 0, "Negative contact Jacobian size");
    this->sharedDofs = sharedDofs;
    this->sharedValues = sharedValues;
    this->numValueCols = numValueCols;
    this->numDofs = numDofs;
    this->numContacts = numContacts;
    // Shared data takes one block whatever the contact count. With 6 value columns and 10
    // contacts, the values need 6 * 10 * 3 = 180 entries, or 18 when shared.
    const size_t valueBlocks = sharedValues ? 1 : size_t(numContacts);
    const size_t dofRows = sharedDofs ? 1 : size_t(numContacts);
    data.valueStorage.resize_noinit(size_t(numValueCols) * valueBlocks * 3);
    data.dofStorage.resize_noinit(size_t(numDofs) * dofRows);
    values.Reset(data.valueStorage.data(), 3, int(size_t(numValueCols) * valueBlocks));
    dofs.Reset(data.dofStorage.data(), int(dofRows), numDofs);
    // Groups built earlier describe the previous indices, so they count as stale until
    // CompressIndices runs again.
    groupsInitialized = false;
}

void ContactJac::CompressIndices() {
    if (numContacts == 0) {
        groupsInitialized = true;
        return;
    }
    const int rows = sharedDofs ? 1 : numContacts;
    // per-contact rows hold at most one node's x, y, z in a run; a shared row keeps any length
    const bool splitAtThree = !sharedDofs;
    const auto row = [this](int r) {
        return Span<const int>(data.dofStorage.data() + size_t(r) * size_t(numDofs), size_t(numDofs));
    };
    // the stride is counted first, so that one row's groups at a time live in the scratch block
    int stride = 0;
    // The widest row sets the stride: rows with 2, 5 and 3 groups give 5. Slots past a row's entry
    // in `groupCounts` are never written here and must not be read.
    for (int r = 0; r < rows; ++r) stride = std::max(stride, CountIndexGroups(row(r), splitAtThree));
    data.groupStorage.resize_noinit(size_t(rows) * size_t(stride));
    data.groupCounts.resize_noinit(size_t(rows));
    groups.Reset(data.groupStorage.data(), rows, stride);
    alignas(16) std::byte inlineBlock[16384];
    FiloAllocator scratch(inlineBlock, sizeof(inlineBlock));
    for (int r = 0; r < rows; ++r) {
        const IndexGroups g = CreateIndexGroups(row(r), splitAtThree, &scratch);
        data.groupCounts[size_t(r)] = isize(g);
        if (g.empty()) continue;
        std::memcpy(data.groupStorage.data() + size_t(r) * size_t(stride), g.data(), g.size() * sizeof(IndexGroup));
    }
    groupsInitialized = true;
}

}  // namespace tavik
