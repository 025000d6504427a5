/*
 * Wraps the study library so that its failures, thrown as exception pointers, reach the caller as
 * std::runtime_error. Calls that work on a location first load it from its file, then build a
 * selector on it; calls that work on a saver rebuild its study and hold it until the results are
 * copied out. Nothing is kept in memory between calls: settings live in the registry, and
 * locations, profiles and studies live in files. So a location must be written before files are
 * put, tested or given a profile through it.
 */
#include "study_library.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

#include "BrondiDir.h"
#include "BrondiException.h"
#include "DirCapability.h"
#include "FDS.h"
#include "Image.h"
#include "Location.h"
#include "MultiStdy.h"
#include "PtDirBase.h"
#include "PtStdy.h"
#include "Registry.h"
#include "SelectionProfile.h"
#include "Selector.h"
#include "StudyIndexFile.h"
#include "StudyIndexTable.h"
#include "StudySaver.h"

namespace studyroad {

namespace {

namespace fs = std::filesystem;

// Runs a library call; its exception becomes a runtime_error with its texts.
template <class F>
auto library(const char *what, F &&f) -> decltype(f()) {
  // A std::runtime_error thrown inside f matches neither handler, since both catch pointers, and
  // so passes through unchanged. That lets the functions below throw their own errors from within
  // the lambda.
  try {
    return f();
  } catch (CBrondiException *e) {
    std::string text = std::string(what) + ": " + e->GetMessageText().str();
    // The category carries the details (a sender's diagnostics, a reason).
    std::string detail = e->GetCategoryText().str();
    while (!detail.empty() && (detail.back() == '\n' || detail.back() == '\r')) detail.pop_back();
    // Both the line break and its replacement are two characters, so the text keeps its length.
    // With trailing breaks already stripped, "a\r\nb\r\n" becomes "a; b" and ends without a stray
    // separator.
    for (size_t at = detail.find("\r\n"); at != std::string::npos; at = detail.find("\r\n", at)) detail.replace(at, 2, "; ");
    if (!detail.empty()) text += ": " + detail;
    // The exception object is released only after its texts are copied into the string, and before
    // the new throw leaves the handler.
    e->Delete();
    throw std::runtime_error(text);
  } catch (CException *e) {
    char text[512] = {};
    e->GetErrorMessage(text, sizeof text);
    e->Delete();
    throw std::runtime_error(std::string(what) + ": " + text);
  }
}

// The type of the value picks the overload: text is stored as REG_SZ, an int as REG_DWORD.
void set_registry(const char *key_path, const char *name, const std::string &text) {
  using namespace win;
  HKEY key = nullptr;
  if (RegCreateKeyEx(HKEY_CURRENT_USER, key_path, KEY_WRITE, &key) != ERROR_SUCCESS)
    throw std::runtime_error(std::string("cannot write the setting ") + key_path);
  // The size counts the terminating zero, which belongs to REG_SZ data: "abc" is stored as 4
  // bytes.
  RegSetValueEx(key, name, REG_SZ, reinterpret_cast<const BYTE *>(text.c_str()), static_cast<DWORD>(text.size() + 1));
  RegCloseKey(key);
}

void set_registry(const char *key_path, const char *name, int value) {
  using namespace win;
  HKEY key = nullptr;
  if (RegCreateKeyEx(HKEY_CURRENT_USER, key_path, KEY_WRITE, &key) != ERROR_SUCCESS)
    throw std::runtime_error(std::string("cannot write the setting ") + key_path);
  const DWORD v = static_cast<DWORD>(value);
  RegSetValueEx(key, name, REG_DWORD, reinterpret_cast<const BYTE *>(&v), sizeof v);
  RegCloseKey(key);
}

// Both ways of failing end as a runtime_error: an exception from Read is translated by library,
// and a plain false is turned into the throw below.
CLocation read_location(const std::string &file) {
  CLocation location;
  if (!library("location", [&] { return location.Read(file); }))
    throw std::runtime_error(file + " is not a location file");
  return location;
}

// Lists regular files directly in the folder, without descending. The list is complete before it
// is returned, so callers can delete files while looping over it. Sorting gives a fixed order, as
// directory iteration promises none.
std::vector<std::string> folder_files(const std::string &folder) {
  std::vector<std::string> files;
  for (const auto &entry : fs::directory_iterator(folder))
    if (entry.is_regular_file()) files.push_back(entry.path().string());
  std::sort(files.begin(), files.end());
  return files;
}

std::string description_of(CPtStdy *study) {
  StudyInfo info;
  study->GetStdyInfo(&info);
  return info.description;
}

// The study of a saver file, owning its saver.
std::unique_ptr<CPtStdy> study_of_saver(const std::string &saver_file) {
  const std::string folder = fs::path(saver_file).parent_path().string() + "/";
  auto *saver = new CStudySaver;
  std::unique_ptr<CPtStdy> study(saver->MakeStudy(saver_file.c_str(), folder.c_str()));
  if (!study) {
    // Without a study nothing has taken over the saver, so it is freed here. On success it must
    // not be deleted, because the study owns it.
    delete saver;
    throw std::runtime_error("the saver " + saver_file + " gives no study");
  }
  return study;
}

}  // namespace

void prepare_settings(const std::string &data_root, const NodeAddress &node) {
  fs::create_directories(data_root);
  set_registry("Software\\Tolvane\\Shared\\Directories", "BrondiDir", data_root);
  set_registry("Software\\Tolvane\\QTXInterface\\DICOM", "ReceivePort", node.receive_port);
  set_registry("Software\\Tolvane\\QTXInterface\\DICOM", "TimeoutSeconds", node.timeout_seconds);
}

std::string write_location(const std::string &folder, const std::string &name, const NodeAddress &node) {
  fs::create_directories(folder);
  // Old locations go first, because the new file is found below by its extension alone. A leftover
  // .loc that sorts earlier would be returned instead.
  for (const auto &old : folder_files(folder))
    if (fs::path(old).extension() == ".loc") fs::remove(old);
  CLocation location;
  location.m_strName = name;
  location.m_strComment = "DICOM node of the main job";
  location.m_ConnectionType.SetFromName("DICOM Q/R Server");
  location.m_ConnectionSpeed.SetFromName("fast");
  location.m_Compression.SetFromName("unknown");
  location.m_CompressionQuality.SetFromName("Med-High Qual");
  location.m_LosslessFactor.SetFromName("None-Fast");
  location.m_QueryRoot.SetFromName("Study Root");
  location.m_strHostName = node.host;
  location.m_nPort = node.port;
  location.m_strMyAET = node.calling_ae;
  location.m_strTheirAET = node.called_ae;
  // Studies lead to series, which are opened whole: the node's series rows
  // are the studies the template groups.
  location.m_strLevelStatus = "QQBTX";
  library("location", [&] { location.Write(folder); });
  for (const auto &file : folder_files(folder))
    if (fs::path(file).extension() == ".loc") return file;
  throw std::runtime_error("the location was not written into " + folder);
}

void put_files(const std::string &location_file, const std::vector<std::string> &files) {
  const CLocation location = read_location(location_file);
  // One selector serves the whole list. An exception from one file ends the loop, so the files
  // after it are not put.
  library("store", [&] {
    CSelector selector(location, false);
    for (const std::string &file : files) selector.GetBrondiDir()->PutFile(file.c_str());
  });
}

std::string location_report(const std::string &location_file) {
  const CLocation location = read_location(location_file);
  std::string report, status;
  library("location test", [&] {
    CSelector selector(location, true);
    selector.TestLocation();
    report = selector.m_OperationStatus.GetReportText().GetString();
    status = selector.m_OperationStatus.GetStatusText().GetString();
  });
  // Failure is recognised by the exact status text, line break included; any other status counts
  // as a pass. The throw needs the report, which is why both strings are copied out before the
  // selector is destroyed.
  if (status == "Test failed.\n") throw std::runtime_error("the location test failed:\n" + report);
  return report + status;
}

std::string write_series_profile(const std::string &location_file, const std::string &name,
                                 const std::string &template_name, const std::string &field_name,
                                 const std::vector<std::pair<std::string, std::string>> &series) {
  const CLocation location = read_location(location_file);
  const std::string folder = fs::path(location_file).parent_path().string() + "/";
  return library("selection profile", [&] {
    CDirCapability caps;
    CSelector(location, false).GetCapabilities(caps);
    // Levels count from zero, so three levels give level 2. A location with a single level gives 0
    // and is refused below.
    const int level = caps.GetNumLevels() - 1;
    int field = -1;
    // The loop stops at the first field with the wanted name; field stays -1 when there is none.
    for (int f = 0; f < caps.GetNumFields() && field < 0; ++f)
      if (caps.GetField(f).GetName() == field_name) field = f;
    if (level < 1 || field < 0) throw std::runtime_error("the location's rows have no field " + field_name);
    CSelectionProfile profile;
    profile.m_strName = name;
    profile.m_strTemplateName = template_name;
    std::string error;
    // Each pair becomes a rule of its own: the first text is the value compared in the field, the
    // second the study id in the template.
    for (const auto &[value, study_id] : series) {
      CSelectionRule rule;
      rule.m_strStudyId = study_id;
      rule.AddEntry(field, value);
      profile.AddRule(true, caps, level, rule, error);
    }
    // Old profiles are removed only after the capabilities were read and the rules built, so a
    // failure up to there leaves the earlier profile in place.
    for (const auto &old : folder_files(folder))
      if (fs::path(old).extension() == ".selprofile") fs::remove(old);
    profile.WriteToFolder(folder);
    return profile.m_strFilePath;
  });
}

std::vector<std::string> keep_opened_studies(const std::vector<std::string> &files, const std::string &folder) {
  return library("keep the opened studies", [&] {
    fs::create_directories(folder);
    std::vector<std::string> kept;
    // As the open road's Transfer keeps studies: copies under names of their
    // own, with savers that name the copies.
    const std::string into = (fs::path(folder) / "").string();
    // The temporary study lives until the end of the statement, long enough for the copy's name to
    // be stored.
    for (const std::string &file : files) kept.push_back(study_of_saver(file)->CopyStudyUnique(into.c_str()).str());
    return kept;
  });
}

std::vector<std::string> study_files(const std::string &saver_file, std::vector<std::string> &names) {
  return library("study files", [&] {
    std::unique_ptr<CPtStdy> study = study_of_saver(saver_file);
    // The parts are borrowed pointers, valid only while study lives. A plain study is its own
    // single part; a multi-study is replaced by its sub-studies.
    std::vector<CPtStdy *> parts{study.get()};
    if (auto *multi = dynamic_cast<CMultiStdy *>(study.get())) {
      parts.clear();
      for (int s = 0; s < multi->GetNumStudies(); ++s) parts.push_back(multi->GetStudy(s));
    }
    std::vector<std::string> files;
    names.clear();
    for (CPtStdy *part : parts) {
      // A name is added even for a part without a file list, so names follows the parts and not
      // the files: two sub-studies of three files each give two names and six files.
      names.push_back(description_of(part));
      if (CFDSList *list = part->GetFDSList())
        for (CFDS *file : *list) files.push_back(file->GetPath());
    }
    return files;
  });
}

void write_study_index(const std::string &folder) {
  library("study index", [&] {
    CPtDirBase dir;
    dir.ScanDir(folder.c_str(), folder.c_str());
    WriteStudyIndexFile(dir, folder);
  });
}

std::vector<std::string> list_studies(const std::string &folder) {
  return library("study directory", [&] {
    CPtDirBase dir;
    dir.ScanDir(folder.c_str(), folder.c_str());
    std::vector<std::string> lines;
    for (int n = 0; n < dir.GetNumStudies(); ++n) {
      CString line;
      dir.GetIndexLine(n, line);
      lines.push_back(line.str());
    }
    return lines;
  });
}

std::vector<StudyPixels> read_multi_study(const std::string &saver_file) {
  return library("read back", [&] {
    std::unique_ptr<CPtStdy> study = study_of_saver(saver_file);
    auto *multi = dynamic_cast<CMultiStdy *>(study.get());
    if (!multi) throw std::runtime_error(saver_file + " is not a multi-study");
    std::vector<StudyPixels> out;
    for (int s = 0; s < multi->GetNumStudies(); ++s) {
      CPtStdy *sub = multi->GetStudy(s);
      StudyPixels pixels;
      pixels.description = description_of(sub);
      // A sub-study without images still yields an entry, with its description, size 0 x 0 and no
      // frames.
      const int images = sub->GetNumImages();
      for (int n = 0; n < images; ++n) {
        CImage *raw = nullptr;
        if (sub->InitImage(n, &raw) != 0 || !raw) throw std::runtime_error("no image " + std::to_string(n));
        // Owning the image at once means it is freed even when the depth check throws.
        std::unique_ptr<CImage> image(raw);
        // The depth must be checked before the copy below: the buffer has one 16-bit element per
        // pixel, and GetRawImage is given no buffer size.
        if (image->GetDepth() != 16) throw std::runtime_error("the images are not 16-bit");
        pixels.width = image->GetWidth();
        pixels.height = image->GetHeight();
        // The cast makes the product a size_t rather than an int. A 64 x 64 image gives 4096
        // elements.
        std::vector<uint16_t> frame(static_cast<size_t>(pixels.width) * pixels.height);
        image->GetRawImage(0, frame.data());
        pixels.frames.push_back(std::move(frame));
      }
      out.push_back(std::move(pixels));
    }
    return out;
  });
}

}  // namespace studyroad
