// One installable stand-in for a dialog of the dialog library: the dialog
// library installs the real one, tests install scripted ones.
#pragma once

#include <functional>
#include <mutex>
#include <utility>

template <class Signature>
class CDialogSeam {
public:
    using Function = std::function<Signature>;

    // Installs the dialog and returns the one it replaces.
    Function Install(Function dialog)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        Function old = std::move(m_dialog);
        m_dialog = std::move(dialog);
        return old;
    }
    // The installed dialog (empty when none).
    Function Get() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_dialog;
    }

private:
    mutable std::mutex m_mutex;
    Function m_dialog;
};
