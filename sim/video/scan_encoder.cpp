/*
 * Builds the bridge's JPEG output with libjpeg. LevelQuantTables derives a quantisation bank from
 * libjpeg's quality-90 tables. EncodeJpegFile compresses a picture into a complete in-memory JPEG
 * using that bank instead of libjpeg's own. ScanOf strips everything through the SOS segment, so
 * EncodeScan returns only the entropy-coded data. Banks are kept in zig-zag order and reordered
 * through kZigZagToNatural wherever libjpeg's natural order is needed.
 */
#include "sim/video/scan_encoder.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>

namespace sim {

const uint8_t kZigZagToNatural[64] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

namespace {

constexpr int kPowerOnLevel = 7;

// Installed as error_exit, so any libjpeg error prints its message and aborts; none of these
// functions returns a failure.
void FailOnError(j_common_ptr info) {
  char message[JMSG_LENGTH_MAX];
  (*info->err->format_message)(info, message);
  std::fprintf(stderr, "sim jpeg encoder: %s\n", message);
  std::abort();
}

void ToNatural(const uint8_t* zigzag, unsigned int* natural) {
  for (int i = 0; i < 64; ++i) natural[kZigZagToNatural[i]] = zigzag[i];
}

}  // namespace

QuantTables LevelQuantTables(int level) {
  jpeg_compress_struct info;
  jpeg_error_mgr errors;
  info.err = jpeg_std_error(&errors);
  errors.error_exit = FailOnError;
  jpeg_create_compress(&info);
  info.in_color_space = JCS_RGB;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, 90, TRUE);
  // Scaling by 1.1 to the power of the level leaves the tables unchanged at level 0 and multiplies
  // them by about 1.95 at level 7. Each value is rounded with + 0.5 and clamped to 1..255 before
  // it is stored.
  const double scale = std::exp(level * std::log(1.1));
  QuantTables tables;
  for (int i = 0; i < 64; ++i) {
    const int natural = kZigZagToNatural[i];
    const double luma = info.quant_tbl_ptrs[0]->quantval[natural] * scale + 0.5;
    const double chroma = info.quant_tbl_ptrs[1]->quantval[natural] * scale + 0.5;
    tables.luma[i] = static_cast<uint8_t>(luma < 1 ? 1 : luma > 255 ? 255 : luma);
    tables.chroma[i] = static_cast<uint8_t>(chroma < 1 ? 1 : chroma > 255 ? 255 : chroma);
  }
  jpeg_destroy_compress(&info);
  return tables;
}

QuantTables PowerOnQuantTables() { return LevelQuantTables(kPowerOnLevel); }

std::vector<uint8_t> EncodeJpegFile(const Picture& picture, const QuantTables& tables) {
  jpeg_compress_struct info;
  jpeg_error_mgr errors;
  info.err = jpeg_std_error(&errors);
  errors.error_exit = FailOnError;
  jpeg_create_compress(&info);
  unsigned char* out = nullptr;
  unsigned long outSize = 0;
  jpeg_mem_dest(&info, &out, &outSize);

  info.image_width = static_cast<JDIMENSION>(picture.width);
  info.image_height = static_cast<JDIMENSION>(picture.height);
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  jpeg_set_defaults(&info);
  // Two luma samples per chroma sample across, and one down, give the 16x8 MCU.
  info.comp_info[0].h_samp_factor = 2;
  info.comp_info[0].v_samp_factor = 1;
  for (int c = 1; c < 3; ++c) info.comp_info[c].h_samp_factor = info.comp_info[c].v_samp_factor = 1;
  unsigned int natural[64];
  ToNatural(tables.luma, natural);
  // A scale factor of 100 keeps the given values unchanged, and forcing baseline keeps them within
  // 1..255.
  jpeg_add_quant_table(&info, 0, natural, 100, TRUE);
  ToNatural(tables.chroma, natural);
  jpeg_add_quant_table(&info, 1, natural, 100, TRUE);
  info.optimize_coding = FALSE;
  info.restart_interval = 0;
  info.restart_in_rows = 0;
  info.write_JFIF_header = FALSE;

  jpeg_start_compress(&info, TRUE);
  while (info.next_scanline < info.image_height) {
    // Rows are handed over one at a time from Pixel(0, y), which requires each row's RGB bytes to
    // be contiguous.
    JSAMPROW row = const_cast<JSAMPROW>(picture.Pixel(0, static_cast<int>(info.next_scanline)));
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  // jpeg_mem_dest allocated the buffer with malloc, so it is copied out and freed here.
  std::vector<uint8_t> file(out, out + outSize);
  std::free(out);
  return file;
}

std::vector<uint8_t> ScanOf(const std::vector<uint8_t>& file) {
  size_t pos = 2;  // after SOI
  // Each segment is FF, a marker, and a big-endian length that counts its own two bytes: SOS at
  // 600 with length 12 moves pos to 614, where the scan begins. A byte other than FF, or a length
  // running past the end, ends the walk with an empty result.
  while (pos + 4 <= file.size() && file[pos] == 0xFF) {
    const uint8_t marker = file[pos + 1];
    const size_t length = (static_cast<size_t>(file[pos + 2]) << 8) | file[pos + 3];
    pos += 2 + length;
    if (marker == 0xDA) return pos <= file.size() ? std::vector<uint8_t>(file.begin() + pos, file.end()) : std::vector<uint8_t>();
  }
  return {};
}

std::vector<uint8_t> EncodeScan(const Picture& picture, const QuantTables& tables) {
  return ScanOf(EncodeJpegFile(picture, tables));
}

}  // namespace sim
