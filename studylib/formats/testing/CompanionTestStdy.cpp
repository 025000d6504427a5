#include "CompanionTestStdy.h"

#include <cstring>
#include <fstream>
#include <sstream>

#include "BrondiException.h"
#include "FDS.h"
#include "PathUtils.h"

IMPLEMENT_SERIAL(CCompanionTestStdy, CPtStdy, 100)

const char *CCompanionTestStdy::s_typeCode = "intf";

CCompanionTestStdy::CCompanionTestStdy(const char *path, int fileSize)
{
    m_Path = path ? path : "";
    m_FileSize = fileSize;
}

CCompanionTestStdy::CCompanionTestStdy(const CCompanionTestStdy &other)
    : CFormatStdy<CCompanionTestStdy>(other), m_name(other.m_name), m_id(other.m_id), m_desc(other.m_desc), m_date(other.m_date),
      m_dataPath(other.m_dataPath), m_width(other.m_width), m_height(other.m_height), m_images(other.m_images),
      m_slots(other.m_slots)
{
}

void CCompanionTestStdy::WriteFiles(const std::string &headerPath, const std::string &dataName,
                                    const std::string &name, const std::string &id, const std::string &desc,
                                    int images, int slots, const std::string &data)
{
    std::ofstream header(headerPath, std::ios::binary);
    header << "CTH1\nname=" << name << "\nid=" << id << "\ndesc=" << desc << "\ndate=20260314\nwidth=64\nheight=64"
           << "\nimages=" << images << "\nslots=" << slots << "\ndata=" << dataName << "\n";
    std::string folder;
    SplitPath(headerPath, &folder, nullptr, nullptr, nullptr);
    std::ofstream(folder + dataName, std::ios::binary) << data;
}

CCompanionTestStdy *CCompanionTestStdy::MakeWithSaver(const std::string &folder, const std::string &base,
                                                      const char *name, int images, int slots)
{
    std::string header = folder + "/" + base + ".cth";
    WriteFiles(header, base + ".raw", name, "ID1", "Stress " + base, images, slots, "pixels of " + base);
    auto *study = new CCompanionTestStdy(header.c_str(), 0);
    study->GetHead();
    study->GetFDSList();
    study->MakeSaver(folder.c_str(), nullptr);
    return study;
}

int CCompanionTestStdy::OpenStdyFile(const char *path)
{
    std::ifstream in(path ? path : "", std::ios::binary);
    char magic[4] = {};
    if (!in.read(magic, 4))
        return 2;
    return std::memcmp(magic, "CTH1", 4) == 0 ? 0 : 1;
}

std::int16_t CCompanionTestStdy::GetHead()
{
    m_HeadRead = true;
    std::ifstream in(m_Path.str(), std::ios::binary);
    std::string line;
    if (!std::getline(in, line) || line != "CTH1")
        return m_HeadResult = 1;
    std::string folder;
    SplitPath(m_Path.str(), &folder, nullptr, nullptr, nullptr);
    while (std::getline(in, line)) {
        std::size_t eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        if (key == "name") m_name = value;
        else if (key == "id") m_id = value;
        else if (key == "desc") m_desc = value;
        else if (key == "date") m_date = value;
        else if (key == "width") m_width = std::atoi(value.c_str());
        else if (key == "height") m_height = std::atoi(value.c_str());
        else if (key == "images") m_images = std::atoi(value.c_str());
        else if (key == "slots") m_slots = std::atoi(value.c_str());
        else if (key == "data") m_dataPath = folder + value;
    }
    return m_HeadResult = 0;
}

int CCompanionTestStdy::GetNumTimeSlots()
{
    if (!m_HeadRead)
        GetHead();
    return m_slots;
}

std::int16_t CCompanionTestStdy::GetStdyInfo(StudyInfo *out)
{
    if (!m_Info.valid) {
        CPtStdy::GetStdyInfo(&m_Info);
        SetInfoText(m_Info.typeName, "Companion test study");
        SetInfoText(m_Info.typeCode, s_typeCode);
        SetInfoText(m_Info.patientName, m_name.c_str());
        SetInfoText(m_Info.patientId, m_id.c_str());
        SetInfoText(m_Info.description, m_desc.c_str());
        SetInfoText(m_Info.date, m_date.c_str());
        m_Info.width = m_width;
        m_Info.height = m_height;
        m_Info.numImages = m_images;
        m_Info.numTimeSlots = m_slots;
        m_Info.bitsPerPixel = 16;
        m_Info.valid = 1;
    }
    if (out && out != &m_Info)
        *out = m_Info;
    return 0;
}

const char *CCompanionTestStdy::GetAuxFileName()
{
    if (!m_HeadRead)
        GetHead();
    return m_dataPath.empty() ? nullptr : m_dataPath.c_str();
}
