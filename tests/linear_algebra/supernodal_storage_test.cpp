// Stair blocks and fronts: stored sizes, panel walks and where the panels lie.
#include <gtest/gtest.h>
#include <tavik_core/linear_algebra/supernodal_storage.h>

#include <vector>

namespace tavik::test {
namespace supernodal_storage_test {

TEST(SupernodalStorage, StairSizes) {
    struct Case {
        uint64_t rows, cols, size;
    };
    // C = W: one panel; C = W + 1: a W-wide panel and a 1-wide one of R - W rows
    for (const Case c : {Case{96, 96, 9216}, Case{120, 96, 11520}, Case{120, 97, 120 * 96 + 24}, Case{150, 100, 14616},
                         Case{250, 200, 39248}, Case{10, 0, 0}})
        EXPECT_EQ(LShape<96>::StoredSize(c.rows, c.cols), c.size) << c.rows << " x " << c.cols;
    EXPECT_EQ(LShape<6>::StoredSize(7, 7), uint64_t(7 * 6 + 1));
}

TEST(SupernodalStorage, StairPanels) {
    std::vector<float> block(LShape<96>::StoredSize(250, 200));
    const StairMatrixView<float, 96> view{block.data(), 250, 200, 96};
    std::vector<std::vector<long>> panels;
    for (const DensePanel<float> p : view.Panels()) panels.push_back({p.data - block.data(), p.rows, p.cols});
    EXPECT_EQ(panels, (std::vector<std::vector<long>>{{0, 250, 96}, {24000, 154, 96}, {38784, 58, 8}}));
    EXPECT_EQ(view.PanelStart(2) - block.data(), 38784);
}

// Fronts lying either way from `data` hold the same panels; the last one is next to `data`.
TEST(SupernodalStorage, FrontPanels) {
    for (uint64_t dim : {0, 5, 96, 97, 200}) {
        Front<96, true> below = Front<96, true>::Below(nullptr, dim);
        const uint64_t size = below.StoredSize();
        std::vector<double> storage(size + 1);
        below.data = storage.data() + size;
        Front<96, true> above = below;
        above.forward = true;
        above.data = storage.data();
        std::vector<std::pair<int, int>> shapesBelow, shapesAbove;
        uint64_t total = 0;
        for (const DensePanel<double> p : FrontPanels<double>(below)) {
            shapesBelow.emplace_back(p.rows, p.cols);
            total += uint64_t(p.rows) * p.cols;
            if (p.rows == 96) {
                EXPECT_EQ(p.data + 96 * 96, storage.data() + size);
            }
        }
        for (const DensePanel<double> p : FrontPanels<double>(above)) {
            shapesAbove.emplace_back(p.rows, p.cols);
            if (p.rows == 96) {
                EXPECT_EQ(p.data, storage.data());
            }
        }
        EXPECT_EQ(total, size);
        EXPECT_EQ(shapesBelow, shapesAbove);
        EXPECT_EQ(shapesBelow.empty(), dim == 0);
    }
}

}  // namespace supernodal_storage_test
}  // namespace tavik::test
