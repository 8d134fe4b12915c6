// Without a neural-network runtime the learned model neither loads nor maps: both refuse with the
// build's message, and a message already held is kept.
#include <gtest/gtest.h>
#include <tavik_core/geometry/deep_flow_map.h>

#include <string>

namespace tavik {
namespace deep_flow_map_test {

constexpr const char* kLoad = "ZaduZuru requires libtorch. Compile Tavik with TAVIK_USE_TORCH=1 to enable this feature.";
constexpr const char* kMap =
    "ZaduZuruMap requires libtorch. Compile Tavik with TAVIK_USE_TORCH=1 to enable this feature.";

TEST(DeepFlowMap, LoadAndMapRefuseAndKeepAnEarlierError) {
    for (const bool earlier : {false, true}) {
        SCOPED_TRACE(earlier);
        Error load;
        Error map;
        if (earlier) {
            load.SetFirstError("earlier", "a.cpp", 1);
            map.SetFirstError("earlier", "a.cpp", 1);
        }
        EXPECT_EQ(LoadZaduZuru("model.pt", 2.0f, {1, 2, 3}, 64, NeuralComputeType::Cpu, 0, load, true), nullptr);
        EXPECT_EQ(CreateZaduZuruMap(nullptr, 0.5f, map), nullptr);
        EXPECT_EQ(std::string(load.message), earlier ? "earlier" : kLoad);
        EXPECT_EQ(std::string(map.message), earlier ? "earlier" : kMap);
    }
}

}  // namespace deep_flow_map_test
}  // namespace tavik
