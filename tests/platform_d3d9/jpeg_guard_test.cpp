// JPEG Huffman tables whose code counts exceed 256 are refused before the
// decoder builds them (it would write past its table).
#include <gtest/gtest.h>

#include <vector>

#include "d3dx/d3dx9.h"
#include "d3dx/jpeg_guard.h"

namespace {
// SOI, one DHT segment with the given sixteen counts (and that many symbols),
// then EOI.
std::vector<uint8_t> JpegWithTable(const std::vector<uint8_t>& counts, size_t symbols) {
  std::vector<uint8_t> j = {0xFF, 0xD8, 0xFF, 0xC4};
  size_t len = 2 + 1 + 16 + symbols;
  j.push_back(uint8_t(len >> 8));
  j.push_back(uint8_t(len));
  j.push_back(0x00);
  j.insert(j.end(), counts.begin(), counts.end());
  j.insert(j.end(), symbols, 0x01);
  j.insert(j.end(), {0xFF, 0xD9});
  return j;
}
}  // namespace

TEST(JpegGuard, RefusesTablesOverTwoHundredFiftySixCodes) {
  std::vector<uint8_t> ok(16, 0), tooMany(16, 0);
  ok[1] = 2;
  ok[2] = 254;          // 256 codes: the most a table may hold
  tooMany[1] = 255;
  tooMany[2] = 45;      // 300 codes
  auto good = JpegWithTable(ok, 256);
  auto bad = JpegWithTable(tooMany, 300);
  EXPECT_TRUE(Jpeg_HuffmanTablesSafe(good.data(), good.size()));
  EXPECT_FALSE(Jpeg_HuffmanTablesSafe(bad.data(), bad.size()));
  auto shortTable = JpegWithTable(ok, 10);   // the counts promise more symbols than the segment has
  EXPECT_FALSE(Jpeg_HuffmanTablesSafe(shortTable.data(), shortTable.size()));
  // The decoder takes fill bytes before the start marker too.
  auto filled = bad;
  filled.insert(filled.begin() + 1, 0xFF);
  EXPECT_FALSE(Jpeg_HuffmanTablesSafe(filled.data(), filled.size()));
  // A table cut by the end of the file is read as far as the file goes.
  auto cut = bad;
  cut.resize(4 + 2 + 17);
  EXPECT_FALSE(Jpeg_HuffmanTablesSafe(cut.data(), cut.size()));
  D3DXIMAGE_INFO info{};
  EXPECT_NE(D3DXGetImageInfoFromFileInMemory(bad.data(), UINT(bad.size()), &info), D3D_OK);
  const uint8_t png[] = {0x89, 'P', 'N', 'G'};
  EXPECT_TRUE(Jpeg_HuffmanTablesSafe(png, sizeof png)) << "other formats are not its concern";
}
