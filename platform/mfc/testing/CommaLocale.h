// A locale with ',' as its decimal mark for tests: de_DE.UTF-8 compiled by
// localedef into a private folder named by LOCPATH, so that no system locale
// is needed.  It is made once per test program and removed when the program
// ends.
#pragma once

#include <ftw.h>
#include <stdlib.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <string>

#include "process.h"

namespace locale_testing {

class CommaLocale {
public:
    static constexpr const char *kName = "de_DE.UTF-8";

    // The process's one copy; Error() says why it could not be made.
    static const CommaLocale &Get()
    {
        static const CommaLocale made;
        return made;
    }
    const std::string &Error() const { return m_error; }
    const std::string &Folder() const { return m_folder; }

    CommaLocale(const CommaLocale &) = delete;
    CommaLocale &operator=(const CommaLocale &) = delete;

private:
    CommaLocale()
    {
        const char *tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/comma_locale.XXXXXX";
        if (!::mkdtemp(pattern.data())) {
            m_error = "no temporary folder for the locale";
            return;
        }
        m_folder = pattern;
        // -c: the locale sources give warnings that do not matter here.  An
        // argument vector: the folder may hold any character TMPDIR does.
        const std::string localedef = proc::find_in_path("localedef");
        proc::Options quiet;
        quiet.timeout_ms = 120000;
        const proc::Result made =
            proc::run(localedef, {"localedef", "-c", "-i", "de_DE", "-f", "UTF-8", m_folder + "/" + kName}, quiet);
        if (::access((m_folder + "/" + kName + "/LC_NUMERIC").c_str(), R_OK) != 0) {
            m_error = "localedef did not make " + std::string(kName) + " (exit code " + std::to_string(made.exit_code)
                      + (made.started ? "" : ", not started") + "; the locales package provides it)";
            return;
        }
        ::setenv("LOCPATH", m_folder.c_str(), 1);
    }
    ~CommaLocale()
    {
        if (!m_folder.empty())
            ::nftw(
                m_folder.c_str(), [](const char *path, const struct stat *, int, FTW *) { return ::remove(path); }, 16,
                FTW_DEPTH | FTW_PHYS);
    }

    std::string m_folder;
    std::string m_error;
};

// Sets every category to name for its scope (the process's locale, as a host
// or its Qt application sets it) and puts the old ones back.
class ScopedLocale {
public:
    explicit ScopedLocale(const char *name)
    {
        const char *old = std::setlocale(LC_ALL, nullptr);
        m_old = old ? old : "C";
        m_set = std::setlocale(LC_ALL, name) != nullptr;
    }
    ~ScopedLocale() { std::setlocale(LC_ALL, m_old.c_str()); }
    ScopedLocale(const ScopedLocale &) = delete;
    ScopedLocale &operator=(const ScopedLocale &) = delete;

    // Whether the locale is in force with ',' as its decimal mark.
    bool CommaInForce() const { return m_set && std::string(std::localeconv()->decimal_point) == ","; }

private:
    std::string m_old;
    bool m_set = false;
};

// Makes the comma locale and sets it for the scope of the test; a test that
// cannot have it fails with the reason.
#define IN_COMMA_LOCALE(scope)                                                                    \
    ASSERT_EQ(::locale_testing::CommaLocale::Get().Error(), "");                                  \
    ::locale_testing::ScopedLocale scope(::locale_testing::CommaLocale::kName);                   \
    ASSERT_TRUE(scope.CommaInForce()) << "the comma locale is not in force"

}  // namespace locale_testing
