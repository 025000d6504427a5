/*
 * Maps class names to run-time class records for the whole process. Registrars add records as
 * their static objects are constructed, and lookups take the same mutex, so both may run on
 * different threads. Creation by name finds the record and calls its creator function. Kind tests
 * skip the map and follow base pointers from record to record.
 */
#include "Object.h"

#include <cstring>
#include <map>
#include <mutex>
#include <string>

namespace {
struct ClassRegistry {
    std::mutex lock;
    std::map<std::string, const CRuntimeClass *> byName;
};

ClassRegistry &Registry()
{
    static ClassRegistry r;  // built on first use, so registrars of any file may call it
    return r;
}
}  // namespace

const CRuntimeClass CObject::classCObject = {"CObject", static_cast<int>(sizeof(CObject)), 0xFFFF, nullptr,
                                             nullptr};
static const CRuntimeClassRegistrar afxRegistrar_CObject(&CObject::classCObject);

const CRuntimeClass *CObject::GetRuntimeClass() const { return &classCObject; }

CObject *CRuntimeClass::CreateObject() const { return m_pfnCreateObject ? m_pfnCreateObject() : nullptr; }

bool CRuntimeClass::IsDerivedFrom(const CRuntimeClass *base) const
{
    // The walk starts at this record, so a class counts as derived from itself. Records are
    // matched by address, not by name.
    for (const CRuntimeClass *rc = this; rc; rc = rc->m_pBaseClass)
        if (rc == base)
            return true;
    return false;
}

const CRuntimeClass *CRuntimeClass::FromName(const char *className)
{
    if (!className)
        return nullptr;
    ClassRegistry &r = Registry();
    std::lock_guard<std::mutex> g(r.lock);
    auto it = r.byName.find(className);
    return it == r.byName.end() ? nullptr : it->second;
}

CObject *CRuntimeClass::CreateObject(const char *className)
{
    const CRuntimeClass *rc = FromName(className);
    return rc ? rc->CreateObject() : nullptr;
}

CRuntimeClassRegistrar::CRuntimeClassRegistrar(const CRuntimeClass *rc)
{
    ClassRegistry &r = Registry();
    std::lock_guard<std::mutex> g(r.lock);
    // A second record with the same name replaces the first.
    r.byName[rc->m_lpszClassName] = rc;
}

AFX_MODULE_STATE *AfxGetStaticModuleState()
{
    static AFX_MODULE_STATE state;
    return &state;
}
