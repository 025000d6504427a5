// The main job's calls into the study library: the settings the library
// reads, the DICOM location and its selection profile, the store sender,
// the location test, keeping the studies the open road fetched, the study
// directory and the pixels of the transferred studies.  Every failure comes back as a
// std::runtime_error with the library's own message.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace studyroad {

// Where and whom the DICOM location talks to.
struct NodeAddress {
  std::string host = "127.0.0.1";
  int port = 0;
  std::string called_ae = "STORAGE";
  std::string calling_ae = "CORVANE";
  int receive_port = 0;  // our store receiver for C-MOVE
  int timeout_seconds = 10;
};

// Points the library's data root at data_root and sets the DICOM receiver
// port and time-out (registry under $QTX_SETTINGS_DIR).
void prepare_settings(const std::string &data_root, const NodeAddress &node);

// Writes the DICOM location "name" into folder; returns its file.
std::string write_location(const std::string &folder, const std::string &name, const NodeAddress &node);

// Sends each file to the location's node with the store sender.
void put_files(const std::string &location_file, const std::vector<std::string> &files);

// The location test's report (the record check, a ping of the host, a C-ECHO
// of the node); a failed test throws with the report.
std::string location_report(const std::string &location_file);

// Writes the selection profile "name" beside the location: at the location's
// last level, a row whose field field_name reads the first text of a pair is
// the template's series named by the second.  Returns its file.
std::string write_series_profile(const std::string &location_file, const std::string &name,
                                 const std::string &template_name, const std::string &field_name,
                                 const std::vector<std::pair<std::string, std::string>> &series);

// Copies the studies whose savers are files (as the host received them from
// the open road, in the library's temporary folders) into folder, as the
// open road's Transfer does; returns the copies' savers.
std::vector<std::string> keep_opened_studies(const std::vector<std::string> &files, const std::string &folder);

// The image files of the study of a saver (of each of its studies, for a
// multi-study, in order); names receives each study's description.
std::vector<std::string> study_files(const std::string &saver_file, std::vector<std::string> &names);

// Writes the folder's index file "Brondi.qvi" from a scan of the folder, as
// the folder's indexer does; the next opening of the folder is served from it.
void write_study_index(const std::string &folder);

// The study directory's one-line summaries of the studies of folder.
std::vector<std::string> list_studies(const std::string &folder);

// One grouped study read back: width x height frames, 16-bit.
struct StudyPixels {
  std::string description;
  int width = 0, height = 0;
  std::vector<std::vector<uint16_t>> frames;
};

// The pixels of every sub-study of the multi-study saver, in its order.
std::vector<StudyPixels> read_multi_study(const std::string &saver_file);

}  // namespace studyroad
