// Run-time class records: names and factories of the serializable classes.
#include "platform/Object.h"

#include <cstring>
#include <vector>

namespace {
std::vector<const CRuntimeClass*>& Registry()
{
    // Being local to the function, the vector is built on the first call, so registrations running
    // during static initialization find it ready whatever order the source files start in.
    static std::vector<const CRuntimeClass*> classes;
    return classes;
}
}  // namespace

const CRuntimeClass CObject::classCObject = {"CObject", 0xFFFF, nullptr, nullptr};

const CRuntimeClass* CObject::GetRuntimeClass() const
{
    return &classCObject;
}

bool CRuntimeClass::IsDerivedFrom(const CRuntimeClass* base) const
{
    // The walk starts at the record itself, so a class counts as derived from itself.
    for (const CRuntimeClass* c = this; c; c = c->m_pBaseClass)
        if (c == base)
            return true;
    return false;
}

const CRuntimeClass* CRuntimeClass::FromName(std::string_view name)
{
    for (const CRuntimeClass* c : Registry())
        if (name == c->m_lpszClassName)
            return c;
    return nullptr;
}

CClassRegistration::CClassRegistration(const CRuntimeClass* cls)
{
    Registry().push_back(cls);
}
