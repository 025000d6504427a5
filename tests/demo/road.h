// The toolbox road of one study, as the analysis application walks it: the
// stand-in for the IDL application, used by the main job (corvane_demo) and
// the end-to-end test.  Every module is loaded by file name and called through
// its CALL_EXTERNAL routines with caller-owned arrays; the application's own
// logic (choosing the sampling geometry, the expert system's findings) is
// written here.
#pragma once

#include <array>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "gated_study.h"
#include "study_library.h"

namespace road {

struct Options {
  std::string out_dir;
  std::string study_number = "1001";
  std::string password = "corvane-demo";  // normal-database password of the bundled record
  synthetic::StudyDesign design;
  bool keep_viewer = false;  // leave the report window open for the user
  // The study-management road in front of the toolbox road: the study goes
  // through DICOM files, a DICOM node and the study library; off, the
  // toolbox road takes the generator's arrays directly.
  bool through_node = true;
  bool own_node = false;       // node: the user's own node (else the bundled dcmqrscp)
  studyroad::NodeAddress node;
  std::string patient_id = "CV1001";
};

// What the application learns on the road, for the summary and the checks.
struct Results {
  std::vector<std::string> steps_run, steps_missing;

  bool axis_found = false;
  std::array<float, 2> axis_angles{};      // from lvaxis_idlsub (or the design)
  std::array<float, 3> axis_centre{};
  std::array<float, 2> reslice_angles{};   // given to sliceidl

  struct Geometry {
    int first = 0, end = 0, radius = 0, limit = 0, rows = 0, apical = 0;
    float cx = 0, cy = 0;
  } stress, rest;
  int apex_slice = 0;  // short-axis slice of the apex (first slice of stress)

  std::vector<int16_t> polar_map;          // stress (study 1) and rest (study 2)
  std::vector<int16_t> difference_map;     // reverse: rest - stress, normalised
  std::array<int, 2> reference{};          // row, column of the normalisation maximum

  bool compared = false;
  std::vector<int16_t> extent_map, zscore_map, marked_map, label_map;
  std::vector<int16_t> features;           // feature_record of the stress study
  int defect_pixels = 0, used_pixels = 0, marked_pixels = 0;
  int region_count = -1;
  double defect_angle_deg = 0;             // centre of the largest region
  std::array<int, 2> defect_rows{-1, -1};  // first and last row of it

  std::vector<int16_t> thickening_map, phase_map;
  double mean_thickening = 0;              // percent

  std::string record_md5;                  // vorn_md5 of the decrypted normal record
  std::string territory;                   // what the findings file says
  std::string segment_file, findings_file, report_text;
  int movie_frames = 0;
  std::string archive;                     // review archive (zip)
  std::vector<std::string> outputs;        // files written, relative to out_dir

  // The study-management road.
  std::vector<std::string> dicom_files;    // made by dicomize and put into the node
  std::string location_report;
  std::vector<std::string> local_files;    // what the transfer brought into the local folder
  std::string multi_saver;                 // the multi-study's saver file
  std::vector<std::string> multi_names;    // its studies, in the template's order
  std::vector<std::string> local_studies;  // the study directory's lines of the local folder
  std::vector<std::string> frame_md5;      // read-back frames: stress, rest, then gated frame by frame
  std::vector<std::pair<std::string, double>> step_seconds;
};

// Runs every step whose module is built; writes one progress line per step.
// Returns 0, or 1 after a step failed (the reason is on the progress stream).
int run(const Options &options, Results &results, std::ostream &progress);

// The short summary written as summary.txt.
std::string summary(const Results &r);

// The table of each step's time.
std::string step_table(const Results &r);

}  // namespace road
