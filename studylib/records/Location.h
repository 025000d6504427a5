// One configured study location: a plain value record, copied into every
// selector that opens it and edited as a copy by the dialogs.  Each location
// lives in its own "loc" file (CLocationSaver).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "EnumWrapper.h"

inline constexpr char kLocationExtension[] = "loc";

class CLocation {
public:
    CLocation();
    CLocation(const CLocation &) = default;
    CLocation &operator=(const CLocation &) = default;
    ~CLocation() = default;

    // Back to a new location's values: name "New Location", level status
    // "QQBBX", every other text empty, every number and enumeration 0.
    void Reset();

    std::string GetName() const { return m_strName; }
    std::string GetComment() const { return m_strComment; }
    std::string GetDestPath() const { return m_strDestPath; }
    std::string GetHostName() const { return m_strHostName; }
    std::string GetUser() const { return m_strUser; }
    std::string GetPassword() const { return m_strPassword; }
    std::string GetDBName() const { return m_strDBName; }
    std::string GetPath() const { return m_strPath; }
    std::string GetMyAET() const { return m_strMyAET; }
    std::string GetTheirAET() const { return m_strTheirAET; }
    std::string GetLevelStatus() const { return m_strLevelStatus; }
    std::string GetFilePath() const { return m_strFilePath; }
    std::string GetSelProfileName() const { return m_strSelProfileName; }
    CConnectionTypeEnum GetConnectionType() const { return m_ConnectionType; }
    CConnectionSpeedEnum GetConnectionSpeed() const { return m_ConnectionSpeed; }
    CQueryRootEnum GetQueryRoot() const { return m_QueryRoot; }
    CCompressionTypeEnum GetCompression() const { return m_Compression; }
    CCompressionQualityEnum GetCompressionQuality() const { return m_CompressionQuality; }
    CLosslessEnum GetLosslessFactor() const { return m_LosslessFactor; }

    // Reads the location from a location file; false when the file does not
    // open with the header key.  The file path is set either way.  A file
    // that other users can change, an unreadable file and a key the file
    // format lacks are refused with the library's exception.
    bool Read(const std::string &path);
    // Writes the location to a new file "<base>_NN.loc" (mode 0600) and
    // returns 0.  A record holding an enumerated value without a name is
    // refused before any file is made; a failed write leaves no file.
    // replaces: the location files the new one takes the place of
    // (WriteNumberedRecord).
    int WriteFile(const std::string &base, const std::vector<std::string> &replaces = {});
    // WriteFile into the folder under the location's cleaned name.
    void Write(const std::string &folder, const std::vector<std::string> &replaces = {});

    // The record check of the location test: true when the record passes;
    // report gets the verdict line and one line per finding.
    bool Check(std::string &report) const;
    // The defaults of a connection type (the editor applies them when the
    // type changes); a type outside 0 to 5 throws the library's exception.
    void FillDefault(int connectionType);
    // Deletes the stored file, if any (a missing one is no error), and forgets its path.
    void DeleteFile();

    // Members by their keys in the location file.
    std::string m_strName;                        // "location name"
    std::string m_strComment;                     // "comment"
    CConnectionTypeEnum m_ConnectionType;         // "connection type"
    std::int32_t m_bUseDestPath = 0;              // "use dest path" (0 or 1)
    std::string m_strDestPath;                    // "dest path"
    CConnectionSpeedEnum m_ConnectionSpeed;       // "connection speed class"
    std::string m_strFilePath;                    // the record's own file; empty when never stored
    std::string m_strHostName;                    // "host name"
    std::string m_strUser;                        // "user"
    std::string m_strPassword;                    // "password"
    std::string m_strDBName;                      // "db name"
    CCompressionTypeEnum m_Compression;           // "compression type"
    CCompressionQualityEnum m_CompressionQuality; // "compression quality"
    CLosslessEnum m_LosslessFactor;               // "trasmit comp level"
    CQueryRootEnum m_QueryRoot;                   // "query root"
    std::string m_strPath;                        // "path"
    std::string m_strMyAET;                       // "my aet"
    std::string m_strTheirAET;                    // "their aet"
    std::int32_t m_nPort = 0;                     // "port number"
    std::string m_strLevelStatus;                 // "level status"
    std::int32_t m_nAgeDays = 0;                  // "age Days"
    std::int32_t m_nAgeMBytes = 0;                // "age MBytes"
    std::string m_strSelProfileName;              // "selection profile name"
};

inline constexpr char kNewLocationName[] = "New Location";
inline constexpr char kDefaultLevelStatus[] = "QQBBX";
