#include "study_library.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

#include "BrondiDir.h"
#include "BrondiException.h"
#include "ContrastPredef.h"
#include "Image.h"
#include "Location.h"
#include "MultiStdy.h"
#include "PtDirBase.h"
#include "PtStdy.h"
#include "Registry.h"
#include "Selector.h"
#include "StudyIndexTable.h"
#include "StudySaver.h"
#include "TemplateData.h"
#include "TemplatePageData.h"

namespace studyroad {

namespace {

namespace fs = std::filesystem;

// Runs a library call; its exception becomes a runtime_error with its texts.
template <class F>
auto library(const char *what, F &&f) -> decltype(f()) {
  try {
    return f();
  } catch (CBrondiException *e) {
    std::string text = std::string(what) + ": " + e->GetMessageText().str();
    // The category carries the details (a sender's diagnostics, a reason).
    std::string detail = e->GetCategoryText().str();
    while (!detail.empty() && (detail.back() == '\n' || detail.back() == '\r')) detail.pop_back();
    for (size_t at = detail.find("\r\n"); at != std::string::npos; at = detail.find("\r\n", at)) detail.replace(at, 2, "; ");
    if (!detail.empty()) text += ": " + detail;
    e->Delete();
    throw std::runtime_error(text);
  } catch (CException *e) {
    char text[512] = {};
    e->GetErrorMessage(text, sizeof text);
    e->Delete();
    throw std::runtime_error(std::string(what) + ": " + text);
  }
}

void set_registry(const char *key_path, const char *name, const std::string &text) {
  using namespace win;
  HKEY key = nullptr;
  if (RegCreateKeyEx(HKEY_CURRENT_USER, key_path, KEY_WRITE, &key) != ERROR_SUCCESS)
    throw std::runtime_error(std::string("cannot write the setting ") + key_path);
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

CLocation read_location(const std::string &file) {
  CLocation location;
  if (!library("location", [&] { return location.Read(file); }))
    throw std::runtime_error(file + " is not a location file");
  return location;
}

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

}  // namespace

void prepare_settings(const std::string &data_root, const NodeAddress &node) {
  fs::create_directories(data_root);
  set_registry("Software\\Tolvane\\Shared\\Directories", "BrondiDir", data_root);
  set_registry("Software\\Tolvane\\QTXInterface\\DICOM", "ReceivePort", node.receive_port);
  set_registry("Software\\Tolvane\\QTXInterface\\DICOM", "TimeoutSeconds", node.timeout_seconds);
}

std::string write_location(const std::string &folder, const std::string &name, const NodeAddress &node) {
  fs::create_directories(folder);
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
  location.m_strLevelStatus = "QQBBT";
  library("location", [&] { location.Write(folder); });
  for (const auto &file : folder_files(folder))
    if (fs::path(file).extension() == ".loc") return file;
  throw std::runtime_error("the location was not written into " + folder);
}

void put_files(const std::string &location_file, const std::vector<std::string> &files) {
  const CLocation location = read_location(location_file);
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
  if (status == "Test failed.\n") throw std::runtime_error("the location test failed:\n" + report);
  return report + status;
}

std::vector<std::string> move_opened_studies(const std::vector<std::string> &files, const std::string &folder) {
  return library("keep the opened studies", [&] {
    fs::create_directories(folder);
    std::vector<std::string> moved, scanned;
    for (const std::string &file : files) {
      const std::string where = fs::path(file).parent_path().string() + "/";
      if (std::find(scanned.begin(), scanned.end(), where) != scanned.end()) continue;
      scanned.push_back(where);
      CPtDirBase dir;
      dir.ScanDir(where.c_str(), where.c_str());
      for (int n = 0; n < dir.GetNumStudies(); ++n) {
        std::unique_ptr<CPtStdy> study(dir.GetStudyAt(n));
        if (!study || !study->GetSaverName() ||
            std::find(files.begin(), files.end(), std::string(study->GetSaverName())) == files.end())
          continue;
        if (study->MoveStudy(folder.c_str()) != 0)
          throw std::runtime_error("cannot move the study " + std::string(study->GetSaverName()) + " into " + folder);
        moved.push_back(study->GetSaverName());
      }
    }
    if (moved.size() != files.size())
      throw std::runtime_error(std::to_string(files.size() - moved.size()) + " of the opened studies were not found");
    return moved;
  });
}

std::string group_by_template(const std::string &folder, const std::string &template_file,
                              std::vector<std::string> &names) {
  CTemplateData layout;
  CTemplatePageDataArray pages;
  CTemplatePageData internal;
  internal.SetInternalDefault();
  pages.Add(internal);
  std::string error;
  if (layout.Read(template_file.c_str(), pages, CContrastPredefArray(), &error) != 0)
    throw std::runtime_error("template " + template_file + ": " + error);
  return library("multi-study", [&] {
    CPtDirBase dir;
    dir.ScanDir(folder.c_str(), folder.c_str());
    const int series = static_cast<int>(layout.m_Series.GetSize());
    std::vector<std::unique_ptr<CPtStdy>> chosen(static_cast<size_t>(series));
    CArray<BOOL> assigned;
    for (int i = 0; i < series; ++i) assigned.Add(FALSE);
    for (int n = 0; n < dir.GetNumStudies(); ++n) {
      std::unique_ptr<CPtStdy> study(dir.GetStudyAt(n));
      if (!study || study->IsMultiStdy()) continue;
      const int s = layout.MatchStudyToSeries(assigned, study.get());
      if (s < 0 || chosen[static_cast<size_t>(s)]) continue;
      assigned[s] = TRUE;
      chosen[static_cast<size_t>(s)] = std::move(study);
    }
    for (int i = 0; i < series; ++i)
      if (!chosen[static_cast<size_t>(i)])
        throw std::runtime_error("no study in " + folder + " for the series " + layout.m_Series[i].m_strName.str() +
                                 " of the template " + layout.m_strName.str());
    names.clear();
    for (auto &study : chosen) names.push_back(description_of(study.get()));
    CMultiStdy *multi = MakeMulti(chosen[0].get(), layout.m_strName.str().c_str(), folder.c_str());
    chosen[0].release();
    std::unique_ptr<CMultiStdy> owned(multi);
    for (size_t i = 1; i < chosen.size(); ++i) multi->InsertStudy(chosen[i].release(), -1);
    return std::string(multi->GetSaverName());
  });
}

void write_study_index(const std::string &folder) {
  library("study index", [&] {
    CPtDirBase dir;
    dir.ScanDir(folder.c_str(), folder.c_str());
    // One '|'-separated line per study after the header line; a '|' or a
    // line break inside a text would split its record.
    auto field = [](std::string text) {
      for (char &c : text)
        if (c == '|' || c == '\n' || c == '\r') c = ' ';
      return text;
    };
    std::ostringstream index;
    index << "0\n";
    for (int n = 0; n < dir.GetNumStudies(); ++n) {
      std::unique_ptr<CPtStdy> study(dir.GetStudyAt(n));
      if (!study || !study->GetSaverName()) continue;
      StudyInfo info;
      study->GetStdyInfo(&info);
      index << field(info.patientName) << "|" << field(info.patientId) << "|" << field(info.description) << "|"
            << field(info.date) << "|" << field(info.typeCode) << "|" << field(study->GetSaverName()) << "|"
            << info.numImages << "|" << std::max(1, study->GetNumTimeSlots()) << "|" << info.width << "|"
            << info.height << "|" << info.bitsPerPixel << "|\n";
    }
    const fs::path path = fs::path(folder) / CStudyIndexTable::kFileName, temp = path.string() + ".part";
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << index.str();
    if (!out.flush()) throw std::runtime_error("cannot write " + temp.string());
    out.close();
    fs::rename(temp, path);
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
    std::string folder = fs::path(saver_file).parent_path().string() + "/";
    auto *saver = new CStudySaver;
    std::unique_ptr<CPtStdy> study(saver->MakeStudy(saver_file.c_str(), folder.c_str()));
    if (!study) {
      delete saver;
      throw std::runtime_error("the multi-study saver " + saver_file + " gives no study");
    }
    auto *multi = dynamic_cast<CMultiStdy *>(study.get());
    if (!multi) throw std::runtime_error(saver_file + " is not a multi-study");
    std::vector<StudyPixels> out;
    for (int s = 0; s < multi->GetNumStudies(); ++s) {
      CPtStdy *sub = multi->GetStudy(s);
      StudyPixels pixels;
      pixels.description = description_of(sub);
      const int images = sub->GetNumImages();
      for (int n = 0; n < images; ++n) {
        CImage *raw = nullptr;
        if (sub->InitImage(n, &raw) != 0 || !raw) throw std::runtime_error("no image " + std::to_string(n));
        std::unique_ptr<CImage> image(raw);
        if (image->GetDepth() != 16) throw std::runtime_error("the images are not 16-bit");
        pixels.width = image->GetWidth();
        pixels.height = image->GetHeight();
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
