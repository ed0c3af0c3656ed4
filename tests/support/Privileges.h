// Limits and identities for the tests that make saves fail: a file size limit, and
// acting as the unprivileged user "nobody" when the tests run as root.
#pragma once

#include <sys/resource.h>
#include <unistd.h>

#include <csignal>

namespace test {

constexpr int kNobody = 65534;

// While it lives, no file of this process or its children may grow past `bytes`: a
// write beyond fails with EFBIG instead of raising SIGXFSZ.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &m_old);
        rlimit limit = m_old;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
        m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    }
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_oldHandler);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit m_old{};
    void (*m_oldHandler)(int) = nullptr;
};

// Permissions do not bind the superuser, so a test run as root acts as the unprivileged
// user "nobody" while this lives.
class AsUnprivilegedUser {
public:
    AsUnprivilegedUser()
    {
        if (::geteuid() == 0)
            m_bSwitched = ::setegid(kNobody) == 0 && ::seteuid(kNobody) == 0;
    }
    ~AsUnprivilegedUser()
    {
        if (m_bSwitched) {
            (void)::seteuid(0);
            (void)::setegid(0);
        }
    }
    AsUnprivilegedUser(const AsUnprivilegedUser&) = delete;
    AsUnprivilegedUser& operator=(const AsUnprivilegedUser&) = delete;
    bool Bound() const { return ::geteuid() != 0; }

private:
    bool m_bSwitched = false;
};

}  // namespace test
