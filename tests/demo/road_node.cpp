// The study-management road in front of the toolbox road: the generator's
// volumes become DICOM files (dicomize), go into a DICOM node through the
// library's DICOM location, come back through a host (qtxhost) that drives
// the interface library's open road (Select A Study, Study Transfer, the
// Multi Study dialog) and receives one multi-study grouped by the bundled
// template, are kept in the local study folder, listed by the study
// directory and read back pixel by pixel for the toolbox road.
#include <openssl/evp.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>

#include "process.h"
#include "road_steps.h"
#include "study_library.h"

namespace road::detail {

namespace {

constexpr char kLocationName[] = "Corvane node";
constexpr char kTemplateName[] = "Stress Rest";
constexpr char kPatientName[] = "Synthetic^Heart";

std::string md5_hex(const void *data, size_t n) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(data, n, digest, &length, EVP_md5(), nullptr);
  static const char hex[] = "0123456789abcdef";
  std::string s;
  for (unsigned i = 0; i < length; ++i) s += hex[digest[i] >> 4], s += hex[digest[i] & 15];
  return s;
}

// A UID of its own for each study and series of a run: "2.25." and a random
// 128-bit number, so that runs against the same node never collide.
std::string fresh_uid(std::mt19937_64 &random) {
  unsigned __int128 v = (static_cast<unsigned __int128>(random()) << 64) | random();
  std::string digits;
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(v % 10)));
    v /= 10;
  } while (v);
  return "2.25." + digits;
}

// One series as the camera would export it: a raw file per frame and a spec
// file naming them and the header texts.
struct Series {
  std::string name, study_uid, series_uid, study_text, series_text, study_id, series_number;
  std::vector<const Map *> volumes;
};

// The last line of a program's output (the closing line of dicomize).
std::string last_line(const std::string &text) {
  std::string t = text;
  while (!t.empty() && (t.back() == '\n' || t.back() == '\r')) t.pop_back();
  const size_t at = t.rfind('\n');
  return at == std::string::npos ? t : t.substr(at + 1);
}

// A word of a qtxhost script: quoted, with \" and \\ inside.
std::string script_word(const std::string &text) {
  std::string word = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') word += '\\';
    word += c;
  }
  return word + "\"";
}

// The number of "key" in one JSON line of the host, or -1.
int json_number(const std::string &line, const std::string &key) {
  const size_t at = line.find("\"" + key + "\": ");
  if (at == std::string::npos) return -1;
  char *end = nullptr;
  const long value = std::strtol(line.c_str() + at + key.size() + 4, &end, 10);
  return end == line.c_str() + at + key.size() + 4 ? -1 : static_cast<int>(value);
}

// The texts of the list "key" in one JSON line of the host.
std::vector<std::string> json_texts(const std::string &line, const std::string &key) {
  std::vector<std::string> texts;
  size_t i = line.find("\"" + key + "\": [");
  if (i == std::string::npos) return texts;
  for (i += key.size() + 5; i < line.size() && line[i] != ']'; ++i) {
    if (line[i] != '"') continue;
    std::string text;
    for (++i; i < line.size() && line[i] != '"'; ++i) {
      if (line[i] != '\\' || i + 1 >= line.size()) {
        text += line[i];
        continue;
      }
      const char c = line[++i];
      if (c == 'n') text += '\n';
      else if (c == 'r') text += '\r';
      else if (c == 't') text += '\t';
      else if (c == 'u' && i + 4 < line.size()) {
        const unsigned code = static_cast<unsigned>(std::stoul(line.substr(i + 1, 4), nullptr, 16));
        i += 4;
        if (code < 0x80) text += static_cast<char>(code);
        else if (code < 0x800) text += static_cast<char>(0xC0 | (code >> 6)), text += static_cast<char>(0x80 | (code & 0x3F));
        else text += static_cast<char>(0xE0 | (code >> 12)), text += static_cast<char>(0x80 | ((code >> 6) & 0x3F)),
             text += static_cast<char>(0x80 | (code & 0x3F));
      } else text += c;
    }
    texts.push_back(text);
  }
  return texts;
}

}  // namespace

bool Road::acquire() {
  const auto &d = opt_.design;
  stress_volume_ = synthetic::make_volume(d, synthetic::Phase::stress);
  rest_volume_ = synthetic::make_volume(d, synthetic::Phase::rest);
  gated_volumes_.clear();
  for (int f = 0; f < d.frames; ++f) gated_volumes_.push_back(synthetic::make_volume(d, synthetic::Phase::rest, f));

  const fs::path dir = fs::path(opt_.out_dir) / "work" / "acquisition";
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::random_device seed;
  std::mt19937_64 random((static_cast<uint64_t>(seed()) << 32) ^ seed());
  const std::string stress_uid = fresh_uid(random), rest_uid = fresh_uid(random);
  // The study IDs the list of Select A Study shows are this run's own too:
  // the host picks its two studies by them among earlier runs' on the node.
  const std::string run_tag = std::to_string(100000 + random() % 900000);
  study_ids_ = {opt_.study_number + "-" + run_tag + "S", opt_.study_number + "-" + run_tag + "R"};
  std::vector<Series> series = {
      {"stress", stress_uid, fresh_uid(random), "STRESS perfusion", "STRESS", study_ids_[0], "1", {&stress_volume_}},
      {"rest", rest_uid, fresh_uid(random), "REST perfusion", "REST", study_ids_[1], "2", {&rest_volume_}},
      {"gated", rest_uid, fresh_uid(random), "REST perfusion", "GATED REST", study_ids_[1], "3", {}}};
  for (const Map &v : gated_volumes_) series[2].volumes.push_back(&v);

  const size_t slice = static_cast<size_t>(d.size) * d.size;
  res_.dicom_files.clear();
  for (const Series &s : series) {
    const fs::path spec = dir / (s.name + ".spec");
    std::ofstream out(spec, std::ios::trunc);
    out << "STRT\nPNAM " << kPatientName << "\nPTID " << opt_.patient_id << "\nPSEX M\nBDAT 19600101\n"
        << "STID " << s.study_id << "\nSTDT 20260101\nSTTM 080000\nMODL NM\n"
        << "STUI " << s.study_uid << "\nSRUI " << s.series_uid << "\nSTDS " << s.study_text << "\nSRDS "
        << s.series_text << "\nSRNM " << s.series_number << "\nXDIM " << d.size << "\nYDIM " << d.size << "\nBPIX 16\nNCMP 1\n";
    int frame = 0;
    for (const Map *volume : s.volumes)
      for (int z = 0; z < d.size; ++z, ++frame) {
        char name[64];
        std::snprintf(name, sizeof name, "%s_%04d.raw", s.name.c_str(), frame);
        std::ofstream raw(dir / name, std::ios::binary | std::ios::trunc);
        raw.write(reinterpret_cast<const char *>(volume->data() + z * slice),
                  static_cast<std::streamsize>(slice * sizeof(int16_t)));
        if (!raw.flush()) return fail("dicomize", "cannot write " + (dir / name).string());
        out << "IMFN " << (dir / name).string() << "\n";
      }
    out << "STOP\n";
    if (!out.flush()) return fail("dicomize", "cannot write " + spec.string());
    out.close();
    const std::string dcm = (dir / (s.name + ".dcm")).string();
    std::string text;
    proc::Options o;
    o.capture = &text;
    o.timeout_ms = 30000;
    const proc::Result r = proc::run(DICOMIZE_PATH, {"dicomize", spec.string(), dcm}, o);
    if (r.exit_code != 0 || !fs::exists(dcm))
      return fail("dicomize", s.name + ": " + (r.started ? last_line(text) : "dicomize is not built"));
    res_.dicom_files.push_back(dcm);
  }
  char text[200];
  std::snprintf(text, sizeof text, "stress (%d frames), rest (%d) and gated rest (%d x %d) written as DICOM in work/acquisition",
                d.size, d.size, d.frames, d.size);
  done("dicomize", text);
  return true;
}

bool Road::start_node() {
  // The library reads its settings under $QTX_SETTINGS_DIR: the host is
  // started on the same root (the output folder's unless the user chose one).
  const char *root = std::getenv("QTX_SETTINGS_DIR");
  settings_dir_ = root && *root ? root : (fs::path(opt_.out_dir) / "work" / "settings").string();
  setenv("QTX_SETTINGS_DIR", settings_dir_.c_str(), 1);
  local_dir_ = (fs::path(opt_.out_dir) / "studies").string();
  studyroad::NodeAddress node = opt_.node;
  if (node.receive_port == 0) node.receive_port = studyroad::free_loopback_port();
  std::string text;
  if (!opt_.own_node) {
    node.host = "127.0.0.1";
    node.called_ae = studyroad::DicomNode::kTitle;
    std::string error;
    fs::remove_all(fs::path(opt_.out_dir) / "work" / "node");
    if (!node_.start((fs::path(opt_.out_dir) / "work" / "node").string(), node.calling_ae, node.receive_port, error))
      return fail("DICOM node", error);
    node.port = node_.port();
    text = "dcmqrscp (pid " + std::to_string(node_.pid()) + ") on 127.0.0.1:" + std::to_string(node.port) +
           ", configuration in work/node";
  } else {
    std::string error;
    if (!studyroad::reachable(node.host, node.port, node.timeout_seconds * 1000, error)) return fail("DICOM node", error);
    text = "the user's node at " + node.host + ":" + std::to_string(node.port) + " (" + node.called_ae + ")";
  }
  // The library's settings and the DICOM location live in the output folder.
  studyroad::prepare_settings((fs::path(settings_dir_) / "Brondi").string(), node);
  location_file_ = studyroad::write_location((fs::path(settings_dir_) / "Brondi" / "Connections").string(),
                                             kLocationName, node);
  const fs::path templates = fs::path(settings_dir_) / "Brondi" / "Template";
  fs::create_directories(templates);
  fs::copy_file(BUNDLED_TEMPLATE, templates / fs::path(BUNDLED_TEMPLATE).filename(),
                fs::copy_options::overwrite_existing);
  done("DICOM node", text + "; our receiver " + node.calling_ae + " on port " + std::to_string(node.receive_port));
  return true;
}

bool Road::store() {
  studyroad::put_files(location_file_, res_.dicom_files);
  done("store", std::to_string(res_.dicom_files.size()) + " DICOM files sent by the location's store sender");
  return true;
}

std::string Road::host(const std::string &name, const std::string &script, int timeout_ms, int &exit_code) {
  const std::string file = work_path(name + ".qtx");
  std::ofstream(file, std::ios::trunc) << script;
  std::string out;
  proc::Options o;
  o.capture = &out;
  o.capture_errors = false;
  o.timeout_ms = timeout_ms;
  exit_code = proc::run(QTXHOST_PATH, {"qtxhost", "--settings", settings_dir_, "--script", file}, o).exit_code;
  std::ofstream(work_path(name + ".log"), std::ios::trunc) << out;
  return out;
}

bool Road::test_location() {
  // The host's side: the interface library starts in the settings folder
  // and finds the location and the template by name.
  int exit_code = -1;
  const std::string host_out = host("open_road",
                                    "call LocationIndexFromName " + script_word(kLocationName) + "\n" +
                                        "call TemplateIndexFromName " + script_word(kTemplateName) + "\n" +
                                        "call SetCurReadLocation 0\n",
                                    30000, exit_code);
  std::istringstream lines(host_out);
  std::string create, location, layout;
  std::getline(lines, create);
  std::getline(lines, location);
  std::getline(lines, layout);
  if (exit_code != 0 || create.find("\"result\": 0") == std::string::npos)
    return fail("location test", "libQTXInterface did not start (see work/open_road.log)");
  location_index_ = json_number(location, "result");
  if (location_index_ < 0)
    return fail("location test", "libQTXInterface does not list the location " + std::string(kLocationName));
  if (layout.find("\"result\": -1") != std::string::npos || layout.find("\"result\"") == std::string::npos)
    return fail("location test", "libQTXInterface does not list the template " + std::string(kTemplateName));
  res_.location_report = studyroad::location_report(location_file_);
  std::ofstream(path("location_report.txt"), std::ios::trunc) << res_.location_report;
  res_.outputs.push_back("location_report.txt");
  done("location test", "libQTXInterface lists the location and the template; the location test passed (location_report.txt)");
  return true;
}

bool Road::open_studies() {
  // The host opens the location in Select A Study, searches the patient,
  // picks this run's two studies by their study IDs, goes down to their
  // series and opens them with the selection profile of the template: the
  // library fetches them into its temporary folder (here under studies/)
  // and the Multi Study dialog groups them into one study.
  fs::remove_all(local_dir_);
  fs::create_directories(local_dir_);
  // The selection profile that gives each series (by its number) its series
  // of the template, so that Select A Study groups what it opens.  The
  // location kind learns its levels from the node.
  studyroad::write_series_profile(location_file_, kTemplateName, kTemplateName, "Ser. Num",
                                  {{"1", "Stress"}, {"2", "Rest"}, {"3", "Gated rest"}});
  const std::string seconds = std::to_string(opt_.node.timeout_seconds + 10);
  std::ostringstream script;
  script << "call SetTmpDir " << script_word(local_dir_ + "/") << "\n"
         << "call SetCurReadLocation " << location_index_ << "\n"
         << "call OpenLocation 1\n"
         << "wait-dialog \"Limit Pt. Search DICOM*\" " << seconds << "\n"
         << "text 1177 " << script_word(kPatientName) << "\n"
         << "click 1105\n"
         << "wait-dialog \"Study Root Level*\" " << seconds << "\n"
         << "rows-where 1108 \"Study ID\" " << script_word(study_ids_[0]) << " " << script_word(study_ids_[1]) << "\n"
         << "click 1105\n"
         << "wait-dialog \"Series Level*\" " << seconds << "\n"
         << "select 1018 " << script_word(kTemplateName) << "\n"
         << "wait 1108 count 3 " << seconds << "\n"
         << "dump 1108\n"
         << "click 3\n"
         << "click 1\n"
         << "wait-dialog \"Multi Study\" " << seconds << "\n"
         << "click 1\n"
         // The three series are fetched after the dialog: a move of each may take its time-out.
         << "wait-return " << 3 * (opt_.node.timeout_seconds + 10) << "\n";
  int exit_code = -1;
  const std::string host_out =
      host("open_studies", script.str(), 6 * (opt_.node.timeout_seconds + 10) * 1000, exit_code);
  std::istringstream lines(host_out);
  std::string opened;
  for (std::string line; std::getline(lines, line);)
    if (line.find("\"files\"") != std::string::npos) opened = line;
  const auto files = json_texts(opened, "files");
  if (exit_code != 0 || files.size() != 1)
    return fail("open", "Select A Study did not open this run's studies as one multi-study (qtxhost's exit status " +
                            std::to_string(exit_code) + ", " + std::to_string(files.size()) +
                            " files; see work/open_studies.log)");
  // The host keeps what it opened (it may delete the library's temporary
  // copies): the multi-study is copied into studies/.
  res_.multi_saver = studyroad::keep_opened_studies(files, local_dir_).front();
  fs::remove_all(fs::path(local_dir_) / "BrondiDLLTMP");
  res_.local_files = studyroad::study_files(res_.multi_saver, res_.multi_names);
  done("open", "Select A Study opened this run's 2 studies (" + std::to_string(res_.multi_names.size()) +
                   " series), grouped by the template " + kTemplateName + " into " +
                   fs::path(res_.multi_saver).filename().string() + ", kept in studies/");
  return true;
}

bool Road::list_local() {
  studyroad::write_study_index(local_dir_);
  res_.local_studies = studyroad::list_studies(local_dir_);
  const bool indexed = fs::exists(fs::path(local_dir_) / "Brondi.qvi");
  done("study directory", std::to_string(res_.local_studies.size()) + (res_.local_studies.size() == 1 ? " study" : " studies") + " listed in studies/" +
                              (indexed ? " from its index Brondi.qvi" : ""));
  return true;
}

bool Road::read_back() {
  const auto grouped = studyroad::read_multi_study(res_.multi_saver);
  const auto &d = opt_.design;
  const size_t slice = static_cast<size_t>(d.size) * d.size;
  if (grouped.size() != 3) return fail("read back", "the multi-study holds " + std::to_string(grouped.size()) + " studies, not 3");
  // The multi-study keeps its series in an order of its own: each study is
  // known by its series description, which leads its description.
  std::vector<studyroad::StudyPixels> studies;
  for (const char *series : {"STRESS:", "REST:", "GATED REST:"})
    for (const auto &study : grouped)
      if (study.description.rfind(series, 0) == 0) studies.push_back(study);
  if (studies.size() != 3) return fail("read back", "the multi-study does not hold one stress, one rest and one gated rest series");
  auto volume = [&](const studyroad::StudyPixels &s, size_t first, Map &v) {
    if (s.width != d.size || s.height != d.size || s.frames.size() < first + d.size) return false;
    v.assign(slice * d.size, 0);
    for (int z = 0; z < d.size; ++z)
      std::memcpy(v.data() + z * slice, s.frames[first + z].data(), slice * sizeof(int16_t));
    return true;
  };
  bool ok = volume(studies[0], 0, stress_volume_) && volume(studies[1], 0, rest_volume_) &&
            studies[2].frames.size() == static_cast<size_t>(d.size) * d.frames;
  for (int f = 0; ok && f < d.frames; ++f) ok = volume(studies[2], static_cast<size_t>(f) * d.size, gated_volumes_[f]);
  if (!ok) return fail("read back", "the studies read back do not have the generator's geometry");
  res_.frame_md5.clear();
  for (const auto &s : studies)
    for (const auto &frame : s.frames) res_.frame_md5.push_back(md5_hex(frame.data(), frame.size() * 2));
  read_back_ = true;
  if (!opt_.own_node) node_.stop();
  done("read back", std::to_string(res_.frame_md5.size()) + " frames of " + studies[0].description + ", " +
                        studies[1].description + " and " + studies[2].description + " read through the study library");
  return true;
}

}  // namespace road::detail
