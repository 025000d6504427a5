// Pictures of the road's results: polar maps, bull's-eye images and parametric
// maps as grey PNG files, and beside them the same through a colour table.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace road {

// One study half of a 64 x 64 map (rows from first_row, rows x cols used), grey
// from lo (black) to hi (white), each sample drawn as a block of scale pixels.
bool write_map_png(const std::string &path, const std::vector<int16_t> &map, int first_row, int rows, int cols,
                   int lo, int hi, int scale, std::string &error);

// A 64 x 64 image (bull's-eye), grey from lo to hi.
bool write_image_png(const std::string &path, const std::vector<int16_t> &image, int lo, int hi, std::string &error);

// The same two pictures through the perceptual colour table with a legend
// bar; inside (64 x 64, optional) marks the image's samples that belong to
// the map, the rest is black.
bool write_map_colour_png(const std::string &path, const std::vector<int16_t> &map, int first_row, int rows, int cols,
                          int lo, int hi, int scale, std::string &error);
bool write_image_colour_png(const std::string &path, const std::vector<int16_t> &image,
                            const std::vector<bool> &inside, int lo, int hi, std::string &error);

// name.png -> name_colour.png
std::string colour_name(const std::string &name);

}  // namespace road
