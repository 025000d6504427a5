// Class-library objects with run-time class records and creation by name.
#pragma once

#include "afx_types.h"

class CObject;
class CArchive;
class CDumpContext;

struct CRuntimeClass {
    const char *m_lpszClassName;
    int m_nObjectSize;
    UINT m_wSchema;                     // 0xFFFF: not serialisable
    CObject *(*m_pfnCreateObject)();    // null: not creatable by name
    const CRuntimeClass *m_pBaseClass;

    // A new object of this class, or null when the class cannot be created.
    CObject *CreateObject() const;
    bool IsDerivedFrom(const CRuntimeClass *base) const;

    // The registered class of that name (exact spelling), or null.
    static const CRuntimeClass *FromName(const char *className);
    // A new object of the named class, or null when it is unknown or not creatable.
    static CObject *CreateObject(const char *className);
};

// Adds a class record to the by-name registry at load.
struct CRuntimeClassRegistrar {
    explicit CRuntimeClassRegistrar(const CRuntimeClass *rc);
};

// Default visibility: exceptions and objects cross into the host of a shared library.
class __attribute__((visibility("default"))) CObject {
public:
    virtual const CRuntimeClass *GetRuntimeClass() const;
    virtual ~CObject() = default;
    virtual void Serialize(CArchive &) {}
    virtual void AssertValid() const {}
    virtual void Dump(CDumpContext &) const {}

    bool IsKindOf(const CRuntimeClass *rc) const { return GetRuntimeClass()->IsDerivedFrom(rc); }

    static const CRuntimeClass classCObject;

protected:
    CObject() = default;
    CObject(const CObject &) = default;
    CObject &operator=(const CObject &) = default;
};

#define RUNTIME_CLASS(cls) (&cls::class##cls)

#define DECLARE_DYNAMIC(cls)                                  \
public:                                                       \
    static const CRuntimeClass class##cls;                    \
    const CRuntimeClass *GetRuntimeClass() const override;

#define DECLARE_DYNCREATE(cls) \
    DECLARE_DYNAMIC(cls)       \
    static CObject *CreateObject();

#define DECLARE_SERIAL(cls) DECLARE_DYNCREATE(cls)

#define AFX_IMPLEMENT_RUNTIMECLASS_(cls, base, schema, pfn)                               \
    const CRuntimeClass cls::class##cls = {#cls, static_cast<int>(sizeof(cls)), schema,  \
                                           pfn, RUNTIME_CLASS(base)};                     \
    const CRuntimeClass *cls::GetRuntimeClass() const { return RUNTIME_CLASS(cls); }      \
    static const CRuntimeClassRegistrar afxRegistrar_##cls(RUNTIME_CLASS(cls));

#define IMPLEMENT_DYNAMIC(cls, base) AFX_IMPLEMENT_RUNTIMECLASS_(cls, base, 0xFFFF, nullptr)

#define IMPLEMENT_DYNCREATE(cls, base)                 \
    CObject *cls::CreateObject() { return new cls; }   \
    AFX_IMPLEMENT_RUNTIMECLASS_(cls, base, 0xFFFF, cls::CreateObject)

#define IMPLEMENT_SERIAL(cls, base, schema)            \
    CObject *cls::CreateObject() { return new cls; }   \
    AFX_IMPLEMENT_RUNTIMECLASS_(cls, base, schema, cls::CreateObject)
