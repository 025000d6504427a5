// vorn_create_avi: writes an AVI movie one frame per call.
#include <string>

#include "avi_result_text.h"
#include "avifile.h"
#include "compression_dialog.h"
#include "frame_image.h"
#include "guarded_routine.h"
#include "idl_runtime.h"

namespace {

constexpr int16_t kClose = -999;

// The one open movie.
struct Movie {
  avi::PAVIFILE file = nullptr;
  avi::PAVISTREAM video = nullptr;
  avi::PAVISTREAM compressed = nullptr;
  int width = 0, height = 0;

  bool open() const { return file != nullptr; }
  // Completes the file (index and headers) up to its last good frame.
  void close() {
    if (compressed) avi::AVIStreamRelease(compressed);
    if (video) avi::AVIStreamRelease(video);
    if (file) {
      avi::AVIFileRelease(file);
      avi::AVIFileExit();
    }
    file = nullptr;
    video = compressed = nullptr;
    width = height = 0;
  }
  // A movie left open when the module is unloaded is completed too.
  ~Movie() { close(); }
};

Movie movie;

int32_t fail(int32_t code) {
  idl::message(vornavi::avi_error_line(code).c_str());
  return 0;
}

// The compressor from the code text: exactly 4 characters name the handler,
// and "MSVC" (these capitals) also asks for quality 7500.
avi::AVICOMPRESSOPTIONS options_from_code(const std::string &code) {
  avi::AVICOMPRESSOPTIONS options{};
  if (code.size() == 4) {
    options.fccHandler = avi::fourcc(code.c_str());
    if (code == "MSVC") options.dwQuality = 7500;
  }
  return options;
}

int32_t create_movie(const std::string &name, const vornavi::FrameImage &image,
                     const avi::AVICOMPRESSOPTIONS &options, int16_t duration) {
  avi::AVIFileInit();
  if (avi::HRESULT r = avi::AVIFileOpen(&movie.file, name.c_str(), avi::OF_WRITE | avi::OF_CREATE); r != 0) {
    movie.file = nullptr;
    avi::AVIFileExit();
    return r;
  }
  avi::AVISTREAMINFO info{};
  info.fccType = avi::streamtypeVIDEO;
  info.dwScale = static_cast<uint32_t>(duration);
  info.dwRate = 1000;
  info.dwSuggestedBufferSize = image.header.biSizeImage;
  info.rcFrame = {0, 0, image.header.biWidth, image.header.biHeight};
  avi::HRESULT r = avi::AVIFileCreateStream(movie.file, &movie.video, &info);
  if (r == 0) r = avi::AVIMakeCompressedStream(&movie.compressed, movie.video, &options);
  if (r == 0)
    r = avi::AVIStreamSetFormat(movie.compressed, 0, &image.header, static_cast<int32_t>(sizeof image.header));
  if (r != 0) {
    movie.close();
    return r;
  }
  movie.width = image.header.biWidth;
  movie.height = image.header.biHeight;
  return 0;
}

}  // namespace

namespace {

// Arguments: file name, RGB frame (height rows of width pixels), width,
// height, frame index (0 creates, -999 closes), compressor code, frame
// duration in ms, options-dialog flag.  With the flag 1, frame 0 asks the
// compressor and quality in the compression options dialog instead of reading
// the code text; the dialog comes before the file is opened, so a cancel
// leaves no file (nor changes one of that name).
int32_t write_frame_call(int32_t argc, void *argv[]) {
  if (argc != 8 || !argv) {
    idl::message("Incorrect number of arguments.");
    return 0;
  }
  const std::string name = idl::text_of(argv[0]);
  if (name.empty()) {
    idl::message("AVI Filename is missing.");
    return 0;
  }
  const int16_t index = *static_cast<const int16_t *>(argv[4]);
  if (index == kClose) {
    movie.close();
    return 1;
  }
  const int16_t width = *static_cast<const int16_t *>(argv[2]);
  const int16_t height = *static_cast<const int16_t *>(argv[3]);
  const int16_t duration = *static_cast<const int16_t *>(argv[6]);
  if (width <= 0 || height <= 0 || (index == 0 && duration <= 0) || index < 0) return fail(avi::AVIERR_BADPARAM);
  if (index != 0 && !movie.open()) return fail(avi::AVIERR_BADHANDLE);
  if (index == 0 && movie.open()) {
    movie.close();
    idl::message("AVI Creation Error: the movie that was open has been closed; write frame 0 again to start anew.");
    return 0;
  }
  if (index != 0 && (width != movie.width || height != movie.height)) return fail(avi::AVIERR_BADSIZE);

  vornavi::FrameImage image;
  make_frame_image(static_cast<const uint8_t *>(argv[1]), width, height, image);
  if (index == 0) {
    avi::AVICOMPRESSOPTIONS options{};
    if (*static_cast<const int16_t *>(argv[7]) == 1) {
      if (!vornavi::compression_dialog_can_show()) {
        idl::message("AVI Creation Error: no display for the compression options dialog (no DISPLAY, "
                     "WAYLAND_DISPLAY or QT_QPA_PLATFORM, and no Qt application).");
        return 0;
      }
      if (!vornavi::choose_compression(options)) return fail(0);  // cancelled
    } else {
      options = options_from_code(idl::text_of(argv[5]));
    }
    if (avi::HRESULT r = create_movie(name, image, options, duration); r != 0) return fail(r);
  }
  const avi::HRESULT r = avi::AVIStreamWrite(movie.compressed, index, 1, image.pixels.data(),
                                             static_cast<int32_t>(image.pixels.size()), avi::AVIIF_KEYFRAME);
  if (r != 0) {
    movie.close();  // the movie ends at its last good frame
    return fail(r);
  }
  return 1;
}

}  // namespace

// Short of memory (or anything else thrown) the movie ends at its last good
// frame, as after a write error, and the call fails with 0.
CALL_EXTERNAL vorn_create_avi(int32_t argc, void *argv[]) {
  return boundary::guarded<int32_t>(
      "vorn_create_avi", 0, idl::message, [&] { return write_frame_call(argc, argv); }, [] { movie.close(); });
}
