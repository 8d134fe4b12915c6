/*
 * Checks how ContactJac lays out its DoF indices, its three-row values and its index groups, and
 * that the views dofs, values and groups sit on the arrays in data. The steps come in a fixed
 * order: Resize shapes the record and clears groupsInitialized, the caller writes dofs, then
 * CompressIndices builds the groups from them and sets the flag. Filled does the first two steps
 * for most tests that need groups, and RowGroups reads a row's groups back as plain vectors to
 * compare. The last tests cover what outlives a Resize or a move.
 */
#include <gtest/gtest.h>
#include <tavik_core/contact/contact_jac.h>

#include <vector>

namespace tavik {
namespace contact_jac_test {

using Triples = std::vector<std::vector<int>>;

// row r's valid groups as (sourceOffset, firstIndex, count)
Triples RowGroups(const ContactJac& jac, int r) {
    Triples triples;
    // The bound is the row's own count, not groups.Cols(): the columns are as wide as the row with
    // the most groups, so a shorter row has entries past its count that mean nothing.
    for (int k = 0; k < jac.data.groupCounts[size_t(r)]; ++k) {
        const IndexGroup& g = jac.groups(r, k);
        triples.push_back({g.sourceOffset, g.firstIndex, g.count});
    }
    return triples;
}

// a record of `rows` DoF rows (one shared row, or one per contact) filled from `dofRows`
ContactJac Filled(bool sharedDofs, int numContacts, const std::vector<std::vector<int>>& dofRows) {
    ContactJac jac;
    // The first row sets the width, so all rows must be equally long, and there must be at least
    // as many as Resize gives: one when shared, else one per contact.
    const int numDofs = dofRows.empty() ? 0 : int(dofRows[0].size());
    jac.Resize(sharedDofs, !sharedDofs, numDofs, numDofs, numContacts);
    for (int r = 0; r < jac.dofs.Rows(); ++r)
        for (int c = 0; c < numDofs; ++c) jac.dofs(r, c) = dofRows[size_t(r)][size_t(c)];
    return jac;
}

TEST(ContactJacTest, ADefaultRecordIsEmpty) {
    const ContactJac jac;
    EXPECT_TRUE(jac.data.dofStorage.empty() && jac.data.groupStorage.empty() && jac.data.groupCounts.empty() &&
                jac.data.valueStorage.empty());
    EXPECT_EQ(jac.data.dofStorage.get_allocator(), GetDefaultAllocator());
    EXPECT_EQ(jac.dofs.data(), nullptr);
    EXPECT_EQ(jac.groups.data(), nullptr);
    EXPECT_EQ(jac.values.data(), nullptr);
    EXPECT_EQ(jac.jacAux.data(), nullptr);
    EXPECT_EQ(jac.jacAux.Rows() + jac.jacAux.Cols() + jac.dofs.Rows() + jac.values.Cols(), 0);
    EXPECT_FALSE(jac.groupsInitialized || jac.sharedDofs || jac.sharedValues);
    EXPECT_EQ(jac.numDofs + jac.numValueCols + jac.numContacts, 0);
}

TEST(ContactJacTest, ResizeShapesRowsAndColumnsBySharing) {
    struct Case {
        bool sharedDofs, sharedValues;
        int numValueCols, numDofs, numContacts;
        int dofRows, valueCols;
    };
    // DoF rows are 1 when shared, else numContacts; value columns are numValueCols when shared,
    // else numValueCols * numContacts, so 6 * 4 = 24 for the second case. The third has 6 value
    // columns but 9 DoFs, which shows that the two widths are independent.
    const Case cases[] = {
        {false, true, 3, 3, 5, 5, 3},    // node map: one identity block, a DoF row per contact
        {true, false, 6, 6, 4, 1, 24},   // rigid map: one DoF row, a 3 x 6 block per contact
        {true, true, 6, 9, 7, 1, 6},
        {false, false, 12, 12, 2, 2, 24},
        {false, false, 3, 3, 0, 0, 0},
    };
    for (const Case& c : cases) {
        ContactJac jac;
        jac.Resize(c.sharedDofs, c.sharedValues, c.numValueCols, c.numDofs, c.numContacts);
        EXPECT_EQ(jac.sharedDofs, c.sharedDofs);
        EXPECT_EQ(jac.sharedValues, c.sharedValues);
        EXPECT_EQ(jac.numValueCols, c.numValueCols);
        EXPECT_EQ(jac.numDofs, c.numDofs);
        EXPECT_EQ(jac.numContacts, c.numContacts);
        EXPECT_EQ(jac.dofs.Rows(), c.dofRows);
        EXPECT_EQ(jac.dofs.Cols(), c.numDofs);
        EXPECT_EQ(jac.data.dofStorage.size(), size_t(c.dofRows * c.numDofs));
        EXPECT_EQ(jac.dofs.data(), jac.data.dofStorage.data());
        EXPECT_EQ(jac.values.Rows(), 3);
        EXPECT_EQ(jac.values.Cols(), c.valueCols);
        EXPECT_EQ(jac.data.valueStorage.size(), size_t(3 * c.valueCols));
        EXPECT_EQ(jac.values.data(), jac.data.valueStorage.data());
        EXPECT_FALSE(jac.groupsInitialized);
    }
}

TEST(ContactJacTest, ValuesAreStoredColumnByColumnAndDofsRowByRow) {
    ContactJac jac;
    jac.Resize(false, false, 2, 2, 2);
    jac.values(2, 3) = 5.0f;   // contact 1, column 1, z
    jac.dofs(1, 0) = 7;
    // Contact 1 with two columns per contact starts at column 2, so its column 1 is column 3
    // overall; at three floats a column, z lands at 3 * 3 + 2 = 11. The DoF index lies at 1 * 2 +
    // 0 = 2.
    EXPECT_EQ(jac.data.valueStorage[3 * 3 + 2], 5.0f);
    EXPECT_EQ(jac.data.dofStorage[2], 7);
}

TEST(ContactJacTest, CompressIndicesGroupsEachRow) {
    struct Case {
        bool sharedDofs;
        int numContacts;
        std::vector<std::vector<int>> dofRows;
        std::vector<Triples> groups;  // per row
    };
    // The source offset is the place in the row where a run starts, so sorting keeps the link to
    // the value columns: in {21, 22, 23, 3, 4, 5} the run from 3 comes first but carries offset 3.
    // {9, 7, 5} has no run and gives three groups of one.
    const Case cases[] = {
        // per-contact rows are cut at three and sorted by DoF index
        {false, 1, {{6, 7, 8, 9, 10, 11}}, {{{0, 6, 3}, {3, 9, 3}}}},
        {false, 1, {{21, 22, 23, 3, 4, 5}}, {{{3, 3, 3}, {0, 21, 3}}}},
        {false, 1, {{7, 8, 9, 10}}, {{{0, 7, 3}, {3, 10, 1}}}},
        // a shared row keeps runs of any length
        {true, 3, {{12, 13, 14, 15, 16, 17}}, {{{0, 12, 6}}}},
        {true, 2, {{3, 4, 5, 6, 40, 41}}, {{{0, 3, 4}, {4, 40, 2}}}},
        // rows of different group counts share the largest as stride
        {false,
         3,
         {{0, 1, 2}, {9, 7, 5}, {4, 5, 8}},
         {{{0, 0, 3}}, {{2, 5, 1}, {1, 7, 1}, {0, 9, 1}}, {{0, 4, 2}, {2, 8, 1}}}},
    };
    for (const Case& c : cases) {
        ContactJac jac = Filled(c.sharedDofs, c.numContacts, c.dofRows);
        jac.CompressIndices();
        EXPECT_TRUE(jac.groupsInitialized);
        const int rows = int(c.groups.size());
        size_t stride = 0;
        for (const Triples& g : c.groups) stride = std::max(stride, g.size());
        // Fatal, like the count check below, because RowGroups indexes both by row.
        ASSERT_EQ(jac.groups.Rows(), rows);
        EXPECT_EQ(jac.groups.Cols(), int(stride));
        EXPECT_EQ(jac.groups.data(), jac.data.groupStorage.data());
        ASSERT_EQ(jac.data.groupCounts.size(), size_t(rows));
        EXPECT_EQ(jac.data.groupStorage.size(), size_t(rows) * stride);
        for (int r = 0; r < rows; ++r) EXPECT_EQ(RowGroups(jac, r), c.groups[size_t(r)]) << "row " << r;
    }
}

TEST(ContactJacTest, CompressIndicesWithoutDofsGivesEmptyRows) {
    ContactJac jac;
    jac.Resize(false, false, 0, 0, 4);
    jac.CompressIndices();
    EXPECT_TRUE(jac.groupsInitialized);
    EXPECT_EQ(jac.groups.Rows(), 4);
    EXPECT_EQ(jac.groups.Cols(), 0);
    EXPECT_EQ(std::vector<int>(jac.data.groupCounts.begin(), jac.data.groupCounts.end()), std::vector<int>(4, 0));
}

TEST(ContactJacTest, CompressIndicesOfManyRowsMatchesRowByRowGroups) {
    // enough rows that the scratch lists leave the inline block
    const int numContacts = 2000;
    ContactJac jac;
    jac.Resize(false, true, 3, 6, numContacts);
    for (int r = 0; r < numContacts; ++r) {
        // Each row is two runs of three, for r = 0 the indices 0, 1, 2, 15, 16, 17. The starts
        // never coincide, as that would need 6r + 5, an odd number, to be a multiple of 500; so no
        // row repeats an index.
        const int a = 3 * ((r * 7) % 500), b = 3 * ((r * 13 + 5) % 500);
        const int row[6] = {a, a + 1, a + 2, b, b + 1, b + 2};
        for (int c = 0; c < 6; ++c) jac.dofs(r, c) = row[c];
    }
    jac.CompressIndices();
    for (int r = 0; r < numContacts; ++r) {
        const IndexGroups expected =
            CreateIndexGroups(Span<const int>(&jac.dofs(r, 0), 6), true, GetDefaultAllocator());
        Triples triples;
        for (const IndexGroup& g : expected) triples.push_back({g.sourceOffset, g.firstIndex, g.count});
        ASSERT_EQ(RowGroups(jac, r), triples) << "row " << r;
    }
}

TEST(ContactJacTest, ZeroContactsOnlySetGroupsInitialized) {
    ContactJac jac = Filled(false, 2, {{0, 1, 2}, {5, 9, 10}});
    jac.CompressIndices();
    const IndexGroup* groups = jac.groups.data();
    const Triples row1 = RowGroups(jac, 1);
    // With no contacts CompressIndices sets the flag and leaves the two old rows in place, so
    // groupsInitialized alone does not say that the groups belong to the current contacts;
    // numContacts must be read too.
    jac.Resize(false, true, 3, 3, 0);
    EXPECT_FALSE(jac.groupsInitialized);
    jac.CompressIndices();
    EXPECT_TRUE(jac.groupsInitialized);
    // the earlier groups and counts are left as they were
    EXPECT_EQ(jac.groups.data(), groups);
    EXPECT_EQ(jac.groups.Rows(), 2);
    EXPECT_EQ(jac.data.groupCounts.size(), 2u);
    EXPECT_EQ(RowGroups(jac, 1), row1);
}

TEST(ContactJacTest, ResizeClearsGroupsInitializedAndKeepsJacAux) {
    const float aux[12] = {};
    ContactJac jac = Filled(true, 3, {{0, 1, 2, 3}});
    // jacAux only points at the caller's array, so aux is declared before jac and outlives it.
    jac.jacAux.Reset(aux, 3, 4);
    jac.CompressIndices();
    jac.Resize(true, false, 3, 4, 5);
    EXPECT_FALSE(jac.groupsInitialized);
    EXPECT_EQ(jac.jacAux.data(), aux);
    EXPECT_EQ(jac.jacAux.Rows(), 3);
    EXPECT_EQ(jac.jacAux.Cols(), 4);
    // the groups are not touched either
    EXPECT_EQ(RowGroups(jac, 0), (Triples{{0, 0, 4}}));
}

TEST(ContactJacTest, ResizeWithinCapacityKeepsTheStorage) {
    ContactJac jac;
    const auto fill = [&jac](int n) {
        jac.Resize(false, false, 6, 6, n);
        for (int r = 0; r < n; ++r)
            for (int c = 0; c < 6; ++c) jac.dofs(r, c) = 6 * r + c;
        jac.CompressIndices();
    };
    // The largest size goes first, so that no later one needs to grow. Six consecutive indices per
    // row are cut into two groups of three, which makes 200 groups here.
    fill(100);
    const int* dofs = jac.data.dofStorage.data();
    const float* values = jac.data.valueStorage.data();
    const IndexGroup* groups = jac.data.groupStorage.data();
    for (int n : {10, 0, 100, 37}) {
        fill(n);
        EXPECT_EQ(jac.data.dofStorage.data(), dofs);
        EXPECT_EQ(jac.data.valueStorage.data(), values);
        EXPECT_EQ(jac.data.groupStorage.data(), groups);
    }
}

TEST(ContactJacTest, MovesKeepTheViewsOnTheirOwnStorage) {
    ContactJac source = Filled(false, 2, {{0, 1, 2}, {6, 7, 8}});
    source.CompressIndices();
    // Taken before the move, to show that the new record holds the very same block. After the
    // assignment below, the views are compared with the target's own storage instead.
    const int* dofs = source.data.dofStorage.data();
    ContactJac moved(std::move(source));
    EXPECT_EQ(moved.dofs.data(), dofs);
    EXPECT_EQ(moved.dofs(1, 2), 8);
    ContactJac assigned;
    assigned = std::move(moved);
    EXPECT_EQ(assigned.dofs.data(), assigned.data.dofStorage.data());
    EXPECT_EQ(assigned.groups.data(), assigned.data.groupStorage.data());
    EXPECT_EQ(assigned.values.data(), assigned.data.valueStorage.data());
    EXPECT_EQ(assigned.dofs(1, 2), 8);
    EXPECT_EQ(RowGroups(assigned, 1), (Triples{{0, 6, 3}}));
    EXPECT_TRUE(assigned.groupsInitialized);
    EXPECT_EQ(assigned.numContacts, 2);
}

}  // namespace contact_jac_test
}  // namespace tavik
