/*
 * Compresses 24-bit bottom-up pictures with libavcodec, one packet for each picture.
 * Compressor::for_handler turns a handler code into a codec, a pixel format and the tag written to
 * the file. start() then opens the encoder and a converter, and has to succeed before compress()
 * is called. Each compress() converts the rows into one reused frame, sends it to the encoder and
 * copies the packet out. The object owns its libav state and frees it in the destructor, also
 * after a start() that failed halfway.
 */
#include "compressor.h"

#include <dlfcn.h>

#include <cstring>
#include <new>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/avutil.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

namespace avi::detail {
namespace {

// libavcodec and libswscale allocate process-wide tables once and keep them;
// unloading them with a module that used them would strand those tables.  So
// once loaded, they stay loaded.
void keep_loaded(const void *symbol) {
  // dladdr finds the library that holds the symbol. RTLD_NOLOAD loads nothing new, and
  // RTLD_NODELETE marks the library already in memory as one to keep.
  Dl_info info;
  if (dladdr(symbol, &info) && info.dli_fname) dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}

// Nothing reads the value; its initialiser is there to run when this module is loaded, with one
// function from each library to find it by.
[[maybe_unused]] const bool libraries_pinned = [] {
  keep_loaded(reinterpret_cast<const void *>(&avcodec_version));
  keep_loaded(reinterpret_cast<const void *>(&avutil_version));
  keep_loaded(reinterpret_cast<const void *>(&swscale_version));
  return true;
}();

// Must agree with image_size in avifile.cpp, which checks the size of the buffer stepped through
// here: width 5 gives (120 + 31) / 32 = 4 words, 16 bytes a row.
uint32_t dib_stride(int32_t width) { return ((24u * static_cast<uint32_t>(width) + 31) / 32) * 4; }

class LibavCompressor : public Compressor {
 public:
  // The pixel format is what the encoder is fed, while tag and bits go into the stored header and
  // have no effect on the encoding.
  LibavCompressor(AVCodecID id, AVPixelFormat format, uint32_t tag, uint16_t bits)
      : id_(id), format_(format), tag_(tag), bits_(bits) {}
  ~LibavCompressor() override {
    // These calls accept null, so members that start() did not reach are no trouble.
    sws_freeContext(scaler_);
    av_frame_free(&frame_);
    av_packet_free(&packet_);
    avcodec_free_context(&codec_);
  }

  HRESULT start(const BITMAPINFOHEADER &input, uint32_t quality, uint32_t scale, uint32_t rate) override {
    const AVCodec *encoder = avcodec_find_encoder(id_);
    if (!encoder) return AVIERR_NOCOMPRESSOR;
    input_ = input;
    codec_ = avcodec_alloc_context3(encoder);
    frame_ = av_frame_alloc();
    packet_ = av_packet_alloc();
    if (!codec_ || !frame_ || !packet_) return AVIERR_MEMORY;
    codec_->width = input.biWidth;
    codec_->height = input.biHeight;
    codec_->pix_fmt = format_;
    // The duration of one frame in seconds, 1/25 for scale 1 and rate 25. Zeros become 1 to keep
    // the fraction valid.
    codec_->time_base = AVRational{static_cast<int>(scale ? scale : 1), static_cast<int>(rate ? rate : 1)};
    codec_->gop_size = 1;  // every frame a key frame
    // Zero and values above 10000, such as 0xffffffff, leave the encoder at its own default.
    if (quality != 0 && quality <= 10000) {
      // AVIFile quality 1..10000 to a quantiser scale (high quality: low q).
      // Motion JPEG and Cinepak take the quantiser from each frame, not from
      // the codec, so every frame carries it too (see compress).
      codec_->flags |= AV_CODEC_FLAG_QSCALE;
      // Quality 10000 gives quantiser 2, 5000 gives 2 + 14 = 16, and 1 gives 2 + 28 = 30.
      // FF_QP2LAMBDA converts that to libavcodec's lambda units.
      codec_->global_quality = static_cast<int>(FF_QP2LAMBDA * (2 + (10000 - quality) * 29 / 10000));
      frame_quality_ = codec_->global_quality;
    }
    if (avcodec_open2(codec_, encoder, nullptr) < 0) return AVIERR_UNSUPPORTED;
    frame_->format = format_;
    frame_->width = input.biWidth;
    frame_->height = input.biHeight;
    // Needs the format, width and height set just above to know how much to allocate.
    if (av_frame_get_buffer(frame_, 0) < 0) return AVIERR_MEMORY;
    // Both sides have the same size, so this changes the pixel layout and does not resize. BGR is
    // the byte order of DIB pixels.
    scaler_ = sws_getContext(input.biWidth, input.biHeight, AV_PIX_FMT_BGR24, input.biWidth, input.biHeight, format_,
                             SWS_POINT, nullptr, nullptr, nullptr);
    return scaler_ ? AVIERR_OK : AVIERR_UNSUPPORTED;
  }

  BITMAPINFOHEADER stored_format() const override {
    BITMAPINFOHEADER f = input_;
    f.biBitCount = bits_;
    f.biCompression = tag_;
    f.biSizeImage = static_cast<uint32_t>(input_.biWidth) * static_cast<uint32_t>(input_.biHeight) * 3;
    return f;
  }

  HRESULT compress(const uint8_t *dib, std::vector<uint8_t> &out, bool &key) override {
    // The encoder may still hold a reference to the last picture's buffer; the frame then gets a
    // buffer of its own before it is overwritten.
    if (av_frame_make_writable(frame_) < 0) return AVIERR_MEMORY;
    // Bottom-up rows: start at the last row and step backwards.
    const int stride = static_cast<int>(dib_stride(input_.biWidth));
    // With 3 rows of 16 bytes the picture's top row starts at byte 32, and the negative stride
    // leads on to 16 and 0. The height must be positive, which AVIStreamSetFormat has checked.
    const uint8_t *top = dib + static_cast<size_t>(stride) * (input_.biHeight - 1);
    const uint8_t *planes[1] = {top};
    const int strides[1] = {-stride};
    sws_scale(scaler_, planes, strides, 0, input_.biHeight, frame_->data, frame_->linesize);
    // Counts compressed pictures, not movie positions: empty frames that fill a gap do not pass
    // through here.
    frame_->pts = pts_++;
    frame_->pict_type = AV_PICTURE_TYPE_I;
    frame_->quality = frame_quality_;  // 0: the encoder's default
    if (avcodec_send_frame(codec_, frame_) < 0) return AVIERR_INTERNAL;
    // A packet is expected at once for each picture. An encoder that holds pictures back would end
    // here with AVIERR_INTERNAL.
    const int r = avcodec_receive_packet(codec_, packet_);
    if (r < 0) return AVIERR_INTERNAL;
    key = (packet_->flags & AV_PKT_FLAG_KEY) != 0;
    HRESULT result = AVIERR_OK;
    try {
      out.assign(packet_->data, packet_->data + packet_->size);
    } catch (const std::bad_alloc &) {
      result = AVIERR_MEMORY;  // the packet is let go all the same
    }
    av_packet_unref(packet_);
    return result;
  }

 private:
  AVCodecID id_;
  AVPixelFormat format_;
  uint32_t tag_;
  uint16_t bits_;
  BITMAPINFOHEADER input_{};
  AVCodecContext *codec_ = nullptr;
  AVFrame *frame_ = nullptr;
  AVPacket *packet_ = nullptr;
  SwsContext *scaler_ = nullptr;
  int64_t pts_ = 0;
  int frame_quality_ = 0;
};

}  // namespace

std::vector<CompressorChoice> installed_compressors() {
  const struct {
    AVCodecID id;
    CompressorChoice choice;
  } known[] = {{AV_CODEC_ID_CINEPAK, {fourcc("cvid"), "Cinepak"}},
               {AV_CODEC_ID_MSVIDEO1, {fourcc("MSVC"), "Microsoft Video 1"}},
               {AV_CODEC_ID_MJPEG, {fourcc("MJPG"), "Motion JPEG"}}};
  std::vector<CompressorChoice> found;
  for (const auto &k : known)
    if (avcodec_find_encoder(k.id)) found.push_back(k.choice);
  return found;
}

// Says which handlers are known, not whether the encoder is there: a missing one shows up in
// start() as AVIERR_NOCOMPRESSOR.
std::unique_ptr<Compressor> Compressor::for_handler(uint32_t handler) {
  if (handler == fourcc("MSVC") || handler == fourcc("msvc") || handler == fourcc("CRAM") ||
      handler == fourcc("cram"))
    return std::make_unique<LibavCompressor>(AV_CODEC_ID_MSVIDEO1, AV_PIX_FMT_RGB555LE, fourcc("CRAM"), 16);
  if (handler == fourcc("cvid") || handler == fourcc("CVID"))
    return std::make_unique<LibavCompressor>(AV_CODEC_ID_CINEPAK, AV_PIX_FMT_RGB24, fourcc("cvid"), 24);
  if (handler == fourcc("MJPG") || handler == fourcc("mjpg"))
    return std::make_unique<LibavCompressor>(AV_CODEC_ID_MJPEG, AV_PIX_FMT_YUVJ420P, fourcc("MJPG"), 24);
  return nullptr;
}

}  // namespace avi::detail
