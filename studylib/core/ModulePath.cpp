#include "ModulePath.h"

#include <climits>
#include <cstdlib>
#include <dlfcn.h>

#include "PathUtils.h"

namespace {
std::string FindOwnModule()
{
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void *>(&TheModulePath), &info) && info.dli_fname && *info.dli_fname) {
        if (char *real = ::realpath(info.dli_fname, nullptr)) {
            std::string path = real;
            std::free(real);
            return path;
        }
    }
    if (char *real = ::realpath("/proc/self/exe", nullptr)) {
        std::string path = real;
        std::free(real);
        return path;
    }
    return std::string();
}
}  // namespace

CModulePath::CModulePath() : m_fileName(FindOwnModule()) {}

std::string CModulePath::GetFolder() const
{
    size_t sep = m_fileName.find_last_of("/\\");
    return sep == std::string::npos ? std::string("/") : ToSlashPath(m_fileName.substr(0, sep + 1));
}

CString CModulePath::MakeAbsDir(const CString &path) const { return CString(EnsureDirSuffix(ToSlashPath(path.str()))); }

CString CModulePath::ResolveDir(const CString &path) const
{
    std::string p = path.str();
    if (p.size() >= 2 && p[0] == '\\' && p[1] == '\\')
        p = GetFolder() + p.substr(2);
    return CString(EnsureDirSuffix(ToSlashPath(p)));
}

CModulePath &TheModulePath()
{
    static CModulePath path;
    return path;
}

// Built at load, as the library's other constant objects are.
static const bool g_modulePathBuilt = (TheModulePath(), true);
