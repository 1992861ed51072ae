/*
 * Builds camera-style JPEG test frames with libjpeg-turbo and decodes them back with libjpeg as a
 * reference. EncodeCameraFrame compresses an RGB picture in memory with 4:2:2 sampling and the
 * caller's quantisation tables, then finds the entropy-coded scan after the SOS header. RawBuffer
 * puts that scan behind kHeaderRoom zero bytes. Both codec paths route libjpeg errors through an
 * ErrorTrap, so an error longjmps back to the caller instead of ending the process.
 */
#include "tests/support_jpeg/camera_jpeg.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
// jpeglib.h needs FILE declared first.
#include <jpeglib.h>

#include "sim/video/scan_encoder.h"

namespace jpegtest {
namespace {

// pub must stay the first member: OnError casts cinfo->err, which points at pub, back to the whole
// ErrorTrap to reach jump.
struct ErrorTrap {
  jpeg_error_mgr pub;
  jmp_buf jump;
};

void OnError(j_common_ptr cinfo) {
  char text[JMSG_LENGTH_MAX];
  (*cinfo->err->format_message)(cinfo, text);
  std::fprintf(stderr, "libjpeg: %s\n", text);
  std::longjmp(reinterpret_cast<ErrorTrap*>(cinfo->err)->jump, 1);
}
// Discards libjpeg warnings; only ReferenceDecode installs it, so a decode with warnings still
// runs to the end.
void OnMessage(j_common_ptr, int) {}

}  // namespace

std::vector<uint8_t> CameraFrame::RawBuffer(size_t tail, uint8_t tailByte) const {
  std::vector<uint8_t> raw(kHeaderRoom + scanLength + tail, tailByte);
  std::memset(raw.data(), 0, kHeaderRoom);
  std::memcpy(raw.data() + kHeaderRoom, Scan(), scanLength);
  return raw;
}

CameraFrame EncodeCameraFrame(const RgbPicture& picture, const uint8_t* lumaZigZag,
                              const uint8_t* chromaZigZag) {
  jpeg_compress_struct cinfo{};
  ErrorTrap trap{};
  cinfo.err = jpeg_std_error(&trap.pub);
  trap.pub.error_exit = OnError;
  unsigned char* out = nullptr;
  unsigned long outSize = 0;
  // A libjpeg error during encoding returns here and aborts the run.
  if (setjmp(trap.jump)) std::abort();
  jpeg_create_compress(&cinfo);
  jpeg_mem_dest(&cinfo, &out, &outSize);
  cinfo.image_width = picture.width;
  cinfo.image_height = picture.height;
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  // Set after jpeg_set_defaults, which would reset them: luma 2x1 and chroma 1x1 give 16x8 MCUs of
  // two Y blocks, one Cb and one Cr.
  cinfo.comp_info[0].h_samp_factor = 2;
  cinfo.comp_info[0].v_samp_factor = 1;
  for (int c = 1; c < 3; ++c)
    cinfo.comp_info[c].h_samp_factor = cinfo.comp_info[c].v_samp_factor = 1;
  unsigned int luma[64], chroma[64];
  for (int k = 0; k < 64; ++k) {
    luma[sim::kZigZagToNatural[k]] = lumaZigZag[k];
    chroma[sim::kZigZagToNatural[k]] = chromaZigZag[k];
  }
  // A scale of 100 keeps the entries as given; force_baseline TRUE clamps them to 1..255.
  jpeg_add_quant_table(&cinfo, 0, luma, 100, TRUE);
  jpeg_add_quant_table(&cinfo, 1, chroma, 100, TRUE);
  cinfo.optimize_coding = FALSE;
  cinfo.restart_interval = 0;
  cinfo.write_JFIF_header = FALSE;
  jpeg_start_compress(&cinfo, TRUE);
  std::vector<uint8_t> row(size_t(picture.width) * 3);
  while (cinfo.next_scanline < cinfo.image_height) {
    std::memcpy(row.data(), &picture.rgb[size_t(cinfo.next_scanline) * picture.width * 3],
                row.size());
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&cinfo, rows, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);

  CameraFrame frame;
  frame.jpeg.assign(out, out + outSize);
  std::free(out);
  // The scan starts after the SOS segment; it runs to the end of the file, FF D9 included.
  for (size_t i = 2; i + 4 <= frame.jpeg.size();) {
    size_t segment = (size_t(frame.jpeg[i + 2]) << 8) | frame.jpeg[i + 3];
    if (frame.jpeg[i + 1] == 0xDA) {
      frame.scanOffset = i + 2 + segment;
      break;
    }
    i += 2 + segment;
  }
  frame.scanLength = frame.jpeg.size() - frame.scanOffset;
  return frame;
}

Yuv422 ReferenceDecode(const uint8_t* data, size_t size) {
  jpeg_decompress_struct cinfo{};
  ErrorTrap trap{};
  cinfo.err = jpeg_std_error(&trap.pub);
  trap.pub.error_exit = OnError;
  trap.pub.emit_message = OnMessage;
  Yuv422 out;
  // On a libjpeg error the half-built decoder is destroyed and an empty Yuv422 (width 0) is
  // returned.
  if (setjmp(trap.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return Yuv422{};
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, data, size);
  jpeg_read_header(&cinfo, TRUE);
  // Raw output skips upsampling and colour conversion, so Cb and Cr come out at their stored half
  // width; each jpeg_read_raw_data call returns one 8-line band.
  cinfo.raw_data_out = TRUE;
  cinfo.dct_method = JDCT_ISLOW;
  jpeg_start_decompress(&cinfo);
  out.width = cinfo.output_width;
  out.height = cinfo.output_height;
  const int cw = out.width / 2;
  out.y.resize(size_t(out.width) * out.height);
  out.cb.resize(size_t(cw) * out.height);
  out.cr.resize(size_t(cw) * out.height);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW yRows[8], cbRows[8], crRows[8];
    const int top = cinfo.output_scanline;
    for (int i = 0; i < 8; ++i) {
      yRows[i] = &out.y[size_t(top + i) * out.width];
      cbRows[i] = &out.cb[size_t(top + i) * cw];
      crRows[i] = &out.cr[size_t(top + i) * cw];
    }
    JSAMPARRAY planes[3] = {yRows, cbRows, crRows};
    jpeg_read_raw_data(&cinfo, planes, 8);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return out;
}

}  // namespace jpegtest
