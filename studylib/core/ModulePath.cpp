/*
 * Finds the files of the library's module and of the running program once, then builds folder
 * paths from the module's place. The single object behind TheModulePath is made at load, and the
 * path methods work on the name it holds, so SetFileName moves what they return afterwards.
 */
#include "ModulePath.h"

#include <climits>
#include <cstdlib>
#include <dlfcn.h>

#include "PathUtils.h"

namespace {
std::string RealPath(const char *path)
{
    // Given a null buffer, realpath allocates the result, which must be freed here. A path that
    // cannot be resolved gives an empty string.
    if (char *real = ::realpath(path, nullptr)) {
        std::string result = real;
        std::free(real);
        return result;
    }
    return std::string();
}

std::string FindOwnModule()
{
    Dl_info info{};
    // An address inside this module lets dladdr name the file it was loaded from.
    if (::dladdr(reinterpret_cast<void *>(&TheModulePath), &info) && info.dli_fname && *info.dli_fname) {
        std::string path = RealPath(info.dli_fname);
        if (!path.empty())
            return path;
    }
    return RealPath("/proc/self/exe");
}
}  // namespace

CModulePath::CModulePath() : m_fileName(FindOwnModule()), m_executable(RealPath("/proc/self/exe")) {}

std::string CModulePath::GetFolder() const
{
    size_t sep = m_fileName.find_last_of("/\\");
    return sep == std::string::npos ? std::string("/") : ToSlashPath(m_fileName.substr(0, sep + 1));
}

CString CModulePath::MakeAbsDir(const CString &path) const { return CString(EnsureDirSuffix(ToSlashPath(path.str()))); }

CString CModulePath::Resolve(const CString &path) const
{
    const std::string p = path.str();
    // With the module in /opt/lib/, "\\data\x" becomes "/opt/lib/data/x".
    if (p.size() >= 2 && p[0] == '\\' && p[1] == '\\')
        return CString(GetFolder() + ToSlashPath(p.substr(2)));
    return path;
}

CString CModulePath::ResolveDir(const CString &path) const
{
    return CString(EnsureDirSuffix(ToSlashPath(Resolve(path).str())));
}

CModulePath &TheModulePath()
{
    // Never destroyed: work still running while the process exits uses it.
    static CModulePath &path = *new CModulePath;
    return path;
}

// Built at load, as the library's other constant objects are.
static const bool g_modulePathBuilt = (TheModulePath(), true);
