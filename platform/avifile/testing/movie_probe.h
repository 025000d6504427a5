// What ffprobe and ffmpeg make of a movie, for the AVI tests.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "process.h"

namespace movie_probe {

// Runs a tool found on PATH; its standard output (and error).
inline std::string tool(const std::vector<std::string> &args) {
  std::string out;
  proc::Options o;
  o.capture = &out;
  o.timeout_ms = 60000;
  proc::run(proc::find_in_path(args[0]), args, o);
  return out;
}

// The video stream's codec, size, rate and decoded frame count, one
// "name=value" line each.
inline std::string probe(const std::filesystem::path &file) {
  return tool({"ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
               "stream=codec_name,width,height,r_frame_rate,nb_read_frames", "-of", "default=nw=1", file.string()});
}

inline std::string expected_probe(const std::string &codec, int w, int h, const std::string &rate, int frames) {
  return "codec_name=" + codec + "\nwidth=" + std::to_string(w) + "\nheight=" + std::to_string(h) +
         "\nr_frame_rate=" + rate + "\nnb_read_frames=" + std::to_string(frames) + "\n";
}

}  // namespace movie_probe
