// Run-time class records: every serializable class knows its name and can be made
// by name through a factory.
#pragma once

#include <memory>
#include <string_view>

class CArchive;
class CObject;

struct CRuntimeClass {
    const char* m_lpszClassName;
    int m_wSchema;
    CObject* (*m_pfnCreateObject)();
    const CRuntimeClass* m_pBaseClass;

    // A new default-constructed object, owned by the caller; null when the class
    // cannot be created dynamically.
    CObject* CreateObject() const { return m_pfnCreateObject ? m_pfnCreateObject() : nullptr; }
    bool IsDerivedFrom(const CRuntimeClass* base) const;
    // The registered class of that name, or null.
    static const CRuntimeClass* FromName(std::string_view name);
};

class CObject {
public:
    virtual const CRuntimeClass* GetRuntimeClass() const;
    virtual ~CObject() = default;
    virtual void Serialize(CArchive&) {}
    virtual void AssertValid() const {}
    virtual void Dump() const {}

    bool IsKindOf(const CRuntimeClass* cls) const { return GetRuntimeClass()->IsDerivedFrom(cls); }

    static const CRuntimeClass classCObject;
};

// Adds the class record to the registry that FromName searches; used by the macros.
struct CClassRegistration {
    explicit CClassRegistration(const CRuntimeClass* cls);
};

#define RUNTIME_CLASS(name) (&name::class##name)

#define DECLARE_SERIAL(name)                                   \
public:                                                        \
    static const CRuntimeClass class##name;                    \
    const CRuntimeClass* GetRuntimeClass() const override;     \
    static CObject* CreateObject();

#define IMPLEMENT_SERIAL(name, base, schema)                                                  \
    CObject* name::CreateObject() { return new name; }                                        \
    const CRuntimeClass name::class##name = {#name, schema, &name::CreateObject,              \
                                             RUNTIME_CLASS(base)};                            \
    const CRuntimeClass* name::GetRuntimeClass() const { return RUNTIME_CLASS(name); }        \
    static const CClassRegistration registration_##name(RUNTIME_CLASS(name));
