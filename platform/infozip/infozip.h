// The Info-ZIP library interface the zip archive bridge calls: option
// records, callbacks and entry points of the Zip 2.3 and UnZip 5.42 DLLs, and
// the version record that each shim library exports in place of a version
// resource.  The shims (libZIP32.so, libUNZIP32.so) run Debian's zip and
// unzip programs with argument vectors.
#pragma once

#include <cstdint>

extern "C" {

// --- Version record -----------------------------------------------------------
struct InfoZipVersion {
  const char *file_version;  // "2.3" (Zip) or "5.42" (UnZip)
  const char *company;       // "Info-ZIP"
};
// Exported data symbol of each shim.
inline constexpr const char *kInfoZipVersionSymbol = "InfoZipVersionInfo";

// --- UnZip ----------------------------------------------------------------------
struct DCL {
  int ExtractOnlyNewer;
  int SpaceToUnderscore;
  int PromptToOverwrite;
  int fQuiet;
  int ncflag;
  int ntflag;
  int nvflag;
  int nfflag;
  int nzflag;
  int ndflag;  // recreate the folders stored in the archive
  int noflag;  // overwrite existing files without asking
  int naflag;
  int nZIflag;
  int C_flag;
  int fPrivilege;
  const char *lpszZipFN;
  const char *lpszExtractDir;
};

using UzpPrintFn = int (*)(char *text, unsigned long length);
using UzpSoundFn = void (*)();
using UzpReplaceFn = int (*)(char *name);
using UzpPasswordFn = int (*)(char *buffer, int size, const char *prompt, const char *name);
using UzpMessageFn = void (*)(unsigned long ucsize, unsigned long csize, unsigned cfactor, unsigned mo, unsigned dy,
                              unsigned yr, unsigned hh, unsigned mm, char c, const char *filename,
                              const char *methbuf, unsigned long crc, char fCrypt);
using UzpServiceFn = int (*)(const char *name, unsigned long size);

struct USERFUNCTIONS {
  UzpPrintFn print;
  UzpSoundFn sound;
  UzpReplaceFn replace;
  UzpPasswordFn password;
  UzpMessageFn SendApplicationMessage;
  UzpServiceFn ServCallBk;
  unsigned long TotalSizeComp;
  unsigned long TotalSize;
  int CompFactor;
  unsigned NumMembers;
  uint16_t cchComment;
};

// Extracts the archive of dcl (include and exclude lists are not supported:
// pass 0 and null).  Returns UnZip's result code: 0 success, 1 warning, 2 and
// up errors; 3 also for archives with member names that would leave the
// target folder (nothing is extracted then), 10 for bad parameters.
using WizSingleEntryUnzipFn = int (*)(int ifnc, char **ifnv, int xfnc, char **xfnv, DCL *dcl, USERFUNCTIONS *uf);
int Wiz_SingleEntryUnzip(int ifnc, char **ifnv, int xfnc, char **xfnv, DCL *dcl, USERFUNCTIONS *uf);

// --- Zip --------------------------------------------------------------------------
using ZipPrintFn = int (*)(char *text, unsigned long length);
using ZipCommentFn = int (*)(char *comment);
using ZipPasswordFn = int (*)(char *buffer, int size, const char *prompt, const char *name);
using ZipServiceFn = int (*)(const char *name, unsigned long size);

struct ZIPUSERFUNCTIONS {
  ZipPrintFn print;
  ZipCommentFn comment;
  ZipPasswordFn password;
  ZipServiceFn ServiceApplication;
};

struct ZPOPT {
  const char *Date;
  const char *szRootDir;  // folder the file names are relative to
  const char *szTempDir;
  int fTemp;
  int fSuffix;
  int fEncrypt;
  int fSystem;
  int fVolume;
  int fExtra;
  int fNoDirEntries;
  int fExcludeDate;
  int fIncludeDate;
  int fVerbose;
  int fQuiet;
  int fCRLF_LF;
  int fLF_CRLF;
  int fJunkDir;  // store names without their folders
  int fGrow;     // add to an existing archive (else start a new one)
  int fForce;
  int fMove;
  int fDeleteEntries;
  int fUpdate;
  int fFreshen;
  int fJunkSFX;
  int fLatestTime;
  int fComment;
  int fOffsets;
  int fPrivilege;
  int fEncryption;
  int fRecurse;
  int fRepair;
  char fLevel;
};

struct ZCL {
  int argc;
  const char *lpszZipFN;
  char **FNV;
};

using ZpInitFn = int (*)(ZIPUSERFUNCTIONS *functions);
using ZpSetOptionsFn = int (*)(ZPOPT *options);
using ZpArchiveFn = int (*)(ZCL archive);
int ZpInit(ZIPUSERFUNCTIONS *functions);
int ZpSetOptions(ZPOPT *options);
// Returns Zip's result code (0 success; 12 nothing to do, 18 file not found...).
int ZpArchive(ZCL archive);

}  // extern "C"
