// One installable stand-in for a dialog of the dialog library: the dialog
// library installs the real one, tests install scripted ones.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <utility>

template <class Signature>
class CDialogSeam {
public:
    using Function = std::function<Signature>;

    // Constant-initialised, so a seam is ready before any start-up code of the
    // loaded library installs into it.
    constexpr CDialogSeam() = default;

    // Installs the dialog and returns the one it replaces.
    Function Install(Function dialog)
    {
        std::shared_ptr<const Function> next;
        if (dialog)
            next = std::make_shared<const Function>(std::move(dialog));
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_dialog.swap(next);
        }
        return next ? *next : Function();
    }
    // The installed dialog (empty when none).
    Function Get() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_dialog ? *m_dialog : Function();
    }

private:
    mutable std::mutex m_mutex;
    std::shared_ptr<const Function> m_dialog;
};

// The library's exception for a dialog that no dialog library installed:
// "The <dialog> is not available.", category "Programming error".
[[noreturn]] void ThrowDialogMissing(const char *context, const char *dialog);
