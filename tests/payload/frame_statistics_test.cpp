// Statistics footer decoding, checked by hand-made footers and against the simulated bridge's
// packing of known values.
#include <gtest/gtest.h>

#include <random>

#include "control/frame_statistics.h"
#include "sim/video/statistics_footer.h"
#include "sim/video/video_stream.h"

namespace {

// One hand-made footer case: bytes gives (offset, value) pairs written into an otherwise zero
// 56-byte footer.
struct FooterCase {
  const char* name;
  std::vector<std::pair<int, uint8_t>> bytes;
  std::vector<std::pair<int, ULONG>> words;  // words not listed are 0
};

class FooterCases : public ::testing::TestWithParam<FooterCase> {};

// All 41 words are compared, so each case also shows that unlisted bits decode to 0. For example,
// UndecodedBits sets bit 2 of byte 0 and bit 7 of byte 42 and expects every word to be 0.
TEST_P(FooterCases, DecodesToTheWords) {
  UCHAR footer[56] = {};
  for (auto [at, value] : GetParam().bytes) footer[at] = value;
  FrameStatistics statistics;
  statistics.Decode(footer);
  ULONG expected[41] = {};  // the statistics' 41 words
  for (auto [word, value] : GetParam().words) expected[word] = value;
  for (ULONG w = 0; w < 41; ++w) EXPECT_EQ(statistics.words[w], expected[w]) << "word " << w;
}

// WindowSumMaximum fills bytes 15 and 16 (16 bits) and the low two bits of byte 33, giving 2^18 -
// 1 = 262143 in word 20. LittleEndianWord puts 0x34 in byte 2 and 0x12 in byte 3 and gets 0x1234,
// low byte first.
INSTANTIATE_TEST_SUITE_P(
    Footers, FooterCases,
    ::testing::Values(FooterCase{"Zero", {}, {}},
                      FooterCase{"WindowSumMaximum", {{15, 0xFF}, {16, 0xFF}, {33, 0x03}}, {{20, 262143}}},
                      FooterCase{"WindowSum3LowBits", {{33, 0xC0}}, {{23, 3}}},
                      FooterCase{"WindowSum6LowBits", {{34, 0x30}}, {{26, 3}}},
                      FooterCase{"TwelveBitHigh", {{35, 0xFF}}, {{29, 0xFF0}}},
                      FooterCase{"Byte55", {{55, 0xC1}}, {{35, 1}, {28, 3}}},
                      FooterCase{"LittleEndianWord", {{2, 0x34}, {3, 0x12}}, {{11, 0x1234}}},
                      FooterCase{"UndecodedBits", {{0, 0x04}, {42, 0x80}}, {}},
                      FooterCase{"Flags", {{0, 0xFB}, {1, 0xFF}},
                                 {{0, 1}, {1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 3}, {6, 3}, {7, 1}, {8, 1}, {9, 1}, {10, 7}}},
                      FooterCase{"SplitValues", {{6, 0x80}, {12, 0xE1}, {9, 0x01}, {43, 0x80}, {44, 0x01}},
                                 {{14, (0x80 << 5) | 1}, {17, (1 << 3) | 7}, {35, (0x8001 << 1)}}},
                      // The six colour sums: a pair each in bytes 43 to 54, low bits in byte 55.
                      FooterCase{"ColourSums",
                                 {{43, 0x01}, {44, 0x02}, {45, 0x03}, {46, 0x04}, {47, 0x05}, {48, 0x06},
                                  {49, 0x07}, {50, 0x08}, {51, 0x09}, {52, 0x0A}, {53, 0x0B}, {54, 0x0C}, {55, 0x15}},
                                 {{35, 0x205}, {36, 0x608}, {37, 0xA0D}, {38, 0xE10}, {39, 0x1215}, {40, 0x1618}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FrameStatistics, DecodesWhatTheBridgePacked) {
  std::mt19937 random(5);
  // Bit width of each word, used to mask random values to what the footer carries. For example,
  // word 11 gets 16 bits and words 20 to 28 get 18 each.
  const int widths[41] = {1, 1, 1, 1, 1, 2, 2, 1, 1, 1, 3, 16, 8, 8, 13, 13, 13, 11, 11, 11, 18,
                          18, 18, 18, 18, 18, 18, 18, 18, 12, 12, 12, 12, 12, 3, 17, 17, 17, 17, 17, 17};
  // Two hundred random rounds through PackFooter and Decode. Each word must come back unchanged,
  // so decoding inverts the simulated bridge's packing over each word's full width.
  for (int round = 0; round < 200; ++round) {
    sim::FrameMeasures measures;
    for (int w = 0; w < 41; ++w) measures.values[w] = random() & ((1u << widths[w]) - 1);
    const sim::Footer footer = sim::PackFooter(measures);
    FrameStatistics statistics;
    statistics.Decode(footer.data());
    for (int w = 0; w < 41; ++w) ASSERT_EQ(statistics.words[w], measures.values[w]) << "word " << w;
  }
}

TEST(FrameStatistics, FooterOfARenderedFrameCarriesItsMeasures) {
  sim::VideoStream source;
  source.SetScene(sim::Scene::Uniform(200, 100, 50));
  sim::BridgeVideoState state;
  // Bank 1 set in the bridge state should come back as word 1.
  state.bank = 1;
  source.SetBridgeState(state);
  const sim::SentFrame& frame = source.QueueFrame();
  FrameStatistics statistics;
  statistics.Decode(frame.footer.data());
  EXPECT_EQ(statistics.words[0], 0u);  // compressed
  EXPECT_EQ(statistics.words[1], 1u);  // bank 1
  // A uniform scene: every window the same, about luma x 1066 (luma 121 here).
  const ULONG luma = (77 * 200 + 150 * 100 + 29 * 50) >> 8;
  // The tolerance of luma x 8 is under 1% of the expected luma x 1066.7.
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(statistics.words[20 + i], luma * 1066.7, luma * 8.0) << i;
  // Words 20 to 28 the window sums, 35 to 37 the colour sums, 38 to 40 those of the gated pixels.
  EXPECT_EQ(statistics.words[35], 200u * 512);
  EXPECT_EQ(statistics.words[36], 100u * 512);
  EXPECT_EQ(statistics.words[37], 50u * 512);
  EXPECT_EQ(statistics.words[39], 100u * 512);
}

// Create returns a heap record that the caller deletes.
TEST(FrameStatistics, CreateGivesAZeroedRecord) {
  FrameStatistics* statistics = FrameStatistics::Create();
  ASSERT_NE(statistics, nullptr);
  for (ULONG w : statistics->words) EXPECT_EQ(w, 0u);
  delete statistics;
}

}  // namespace
