// One file of a study: path, name, date, size and the study made from it,
// with the file operations every study uses (verified copy, copy under a
// free name, move, delete, age, adding to a study zip archive).
#pragma once

#include <string>

#include "afx.h"

class CPtStdy;

class CFDS : public CObject {
    DECLARE_SERIAL(CFDS)
public:
    CFDS() = default;
    CFDS(const CFDS &other);
    // A folder listing entry; ".." names the folder's parent.
    CFDS(const char *folder, const char *fileName, const char *date, int size);
    ~CFDS() override;
    CFDS &operator=(const CFDS &) = delete;

    void SetFields(const char *path, const char *name, const char *date, int size);
    // Fills the record from an existing file; false (and nothing changed) when it cannot be read.
    bool InitFromPath(const char *path);
    // There are no drive letters here, so this is InitFromPath.
    bool InitFromPathOnAnyDrive(const char *path);
    void SplitOurPath(std::string *folder, std::string *name, std::string *extension) const;

    int GetFileSize();
    int GetAgeDays() const;
    bool IsReadOnly() const;

    // Copies source to destination, never over an existing file, and checks
    // the copy's size.  Every failure is thrown; the result is 0.
    static int CopyAFile(const char *source, const char *destination, const char *context);
    int CopyOurFile(const char *folder);
    // A copy in the folder, under a free name when the name is taken; the caller owns the result.
    CFDS *CopyOurFileUnique(const char *folder);
    int MoveOurFile(const char *folder);
    // 0 when deleted or already gone, -2 without path, else the system's error code.
    int DeleteOurFile();
    // Adds the file to a study zip archive with the zip program; the program's exit code,
    // -1 when it could not be started, -2 when its exit status could not be collected.
    int AddToQVZ(const char *archive);

    const char *GetPath() const { return m_Path.c_str(); }
    const char *GetName() const { return m_Name.c_str(); }
    const char *GetDate() const { return m_Date.c_str(); }

    int m_Kind = 0;
    int m_Processed = 0;
    std::string m_Name;
    std::string m_Path;
    int m_Size = 0;
    std::string m_Date;
    CPtStdy *m_Owner = nullptr;  // deleted with the record unless cleared first
    int m_NextFile = -1;
};
