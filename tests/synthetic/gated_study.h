// A synthetic gated stress and rest study as the camera would reconstruct it:
// cubic transaxial volumes (64 x 64 x 64, 16-bit counts) holding a left
// ventricle whose long axis lies obliquely, with a perfusion defect in the
// stress volume that is either gone (reversible) or still there (fixed) in
// the rest volume, and gated rest frames over one cardiac cycle in which the
// wall brightens as it thickens.
//
// The ventricle is built in its own frame and placed by the same rotation that
// the oblique reslice (sliceidl) applies: turning a study with the design's
// reslice angles about its centre gives the ventricle with its long axis along
// the reslice's column axis, apex towards column 0.  Short-axis slice s is then
// column s of the resliced volume; its image column is the resliced slice and
// its image row the resliced row (see short_axis_stack), with anterior up and
// septum left.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace synthetic {

struct StudyDesign {
  int size = 64;                   // columns = rows = slices
  float angle_a_deg = 50;          // reslice angle about the slice axis
  float angle_b_deg = 30;          // reslice angle about the column axis
  std::array<float, 3> centre{30, 34, 31};  // ventricle centre (column, row, slice)

  // Ventricle, in voxels along the long axis from the centre (apex side < 0).
  float sphere_centre = -3;        // centre of the apical hemisphere
  float base = 12;                 // valve plane; counts fade beyond it
  float wall_radius = 9;           // mid-wall radius
  float wall_sigma = 1.4f;         // Gaussian wall profile
  int peak = 1000;                 // mid-wall counts of the rest study
  float background = 40;           // soft tissue inside the body

  // Perfusion defect: short-axis angles (degrees, counter-clockwise from the
  // lateral wall with anterior up) and distances from the apex along the axis.
  float defect_from_deg = 60, defect_to_deg = 150;
  float defect_from_apex = 0, defect_to_apex = 14;
  float defect_factor = 0.35f;     // stress counts in the defect
  bool reversible = true;          // rest counts normal in the defect

  // Gated rest frames: counts rise with wall thickening over the cycle.
  int frames = 8;
  float thickening = 0.40f;        // relative count increase at end systole
  float defect_thickening = 0.05f; // in a fixed defect
};

enum class Phase { stress, rest };

// The rotation of the reslice for the design's angles, rows of the matrix
// that turns resliced offsets (column, row, slice) into study offsets.
std::array<std::array<double, 3>, 3> reslice_matrix(double a_deg, double b_deg);

// The long axis as the axis finder reports it (degrees): angle 1 in the
// transaxial plane with rows counted upwards, angle 2 out of that plane.
std::array<double, 2> axis_angles(const StudyDesign &d);

// A transaxial volume, element column + size*row + size*size*slice.
// frame < 0: the ungated study; else gated frame 0..frames-1 of the rest study.
std::vector<int16_t> make_volume(const StudyDesign &d, Phase phase, int frame = -1);

// Short-axis slices from a resliced volume: slice s (0..size-1) is the 64 x 64
// image whose pixel (x, y) is resliced voxel (column s, row y, slice x).
std::vector<int16_t> short_axis_stack(const std::vector<int16_t> &resliced, int size);

// Whether a short-axis position (angle in degrees as above, distance from the
// apex in voxels along the axis) lies in the design's defect.
bool in_defect(const StudyDesign &d, double angle_deg, double from_apex);

// Distance of the apex (outer edge of the mid-wall) from the ventricle centre.
double apex_position(const StudyDesign &d);

}  // namespace synthetic
