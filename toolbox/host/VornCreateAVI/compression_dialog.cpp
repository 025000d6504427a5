/*
 * Runs the modal dialog that fills an AVICOMPRESSOPTIONS for a new movie. choose_compression pins
 * the module in memory, builds the dialog and waits; the constructor registers the template and
 * pairs list entries with handlers, OnInitDialog fills the controls, and OnOK writes the result
 * into the caller's struct. That struct is held by reference and written only in OnOK, so a cancel
 * leaves it unchanged.
 */
#include "compression_dialog.h"

#include <dlfcn.h>

#include <QApplication>

#include <cstdlib>
#include <vector>

#include "Dialog.h"
#include "UiThread.h"

namespace vornavi {
namespace {

constexpr int kTemplateId = 4103;
constexpr int kCompressorList = 1000;
constexpr int kQualityBar = 1001;
constexpr int kDefaultQuality = 75;

// The order here is the tab order, with the list first and the bar next while it is enabled. The
// list has no CBS_SORT style, so entries stay in the order added, which m_handlers depends on.
const DlgItem kItems[] = {
    {IDC_STATIC, "Static", "Compressor:", WS_CHILD | WS_VISIBLE, 7, 7, 130, 8},
    {kCompressorList, "ComboBox", "", WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWNLIST, 7, 17,
     130, 60},
    {IDC_STATIC, "Static", "Compression Quality", WS_CHILD | WS_VISIBLE, 7, 36, 130, 8},
    {kQualityBar, "ScrollBar", "", WS_CHILD | WS_VISIBLE | WS_TABSTOP | SBS_HORZ, 7, 46, 130, 10},
    {IDOK, "Button", "OK", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, 145, 7, 50, 14},
    {IDCANCEL, "Button", "Cancel", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 145, 24, 50, 14},
};

class CCompressionOptionsDlg : public CDialog {
public:
    explicit CCompressionOptionsDlg(avi::AVICOMPRESSOPTIONS &options) : CDialog(kTemplateId, nullptr), m_options(options)
    {
        RegisterDialogTemplate(MakeDlgTemplate(kTemplateId, "Video Compression", 202, 62, kItems));
        MapNotifyCommand(kCompressorList, CBN_SELCHANGE, [this] { ShowQualityFor(Chosen()); });
        // Entry 0 is full frames; the AVI layer's compressors follow.
        m_handlers.push_back(0);
        for (const avi::CompressorChoice &c : m_compressors)
            m_handlers.push_back(c.handler);
    }

    BOOL OnInitDialog() override
    {
        CDialog::OnInitDialog();
        auto *list = static_cast<CComboBox *>(GetDlgItem(kCompressorList));
        list->AddString("Full Frames (Uncompressed)");
        for (const avi::CompressorChoice &c : m_compressors)
            list->AddString(c.name);
        list->SetCurSel(0);
        auto *bar = static_cast<CScrollBar *>(GetDlgItem(kQualityBar));
        bar->SetScrollRange(0, 100);
        bar->SetScrollPos(kDefaultQuality);
        ShowQualityFor(0);
        list->SetFocus();
        return FALSE;  // the focus is set
    }

    void OnOK() override
    {
        const uint32_t handler = m_handlers[static_cast<size_t>(Chosen())];
        m_options = avi::AVICOMPRESSOPTIONS{};
        if (handler != 0) {
            m_options.fccType = avi::streamtypeVIDEO;
            m_options.fccHandler = handler;
            // The layer reads quality 0 as the compressor's default: the
            // lowest quality the user can pick is 1.
            const int quality = static_cast<CScrollBar *>(GetDlgItem(kQualityBar))->GetScrollPos() * 100;
            // The bar's 0 to 100 becomes 0 to 10000: 75 gives 7500, and 0 gives 1.
            m_options.dwQuality = static_cast<uint32_t>(quality > 0 ? quality : 1);
        }
        EndDialog(IDOK);
    }

private:
    int Chosen() const
    {
        // GetCurSel is -1 with nothing selected; that, or an index past the handlers, counts as
        // entry 0, so the lookup in OnOK stays in range.
        const int chosen = static_cast<CComboBox *>(GetDlgItem(kCompressorList))->GetCurSel();
        return chosen > 0 && static_cast<size_t>(chosen) < m_handlers.size() ? chosen : 0;
    }
    // Full frames have no quality.
    void ShowQualityFor(int entry) { GetDlgItem(kQualityBar)->EnableWindow(entry != 0); }

    avi::AVICOMPRESSOPTIONS &m_options;
    // Initialised before the constructor body, which reads it to build m_handlers. There
    // m_handlers[i] is the handler of list entry i, with 0 at the front for full frames.
    const std::vector<avi::CompressorChoice> m_compressors = avi::AVIInstalledCompressors();
    std::vector<uint32_t> m_handlers;
};

bool named(const char *variable)
{
    const char *value = std::getenv(variable);
    return value && *value;
}

// Qt's objects and the application this module may make outlive a dialog;
// once one was shown, the module stays loaded.
void keep_module_loaded()
{
    Dl_info info;
    // RTLD_NOLOAD finds the copy already loaded, and RTLD_NODELETE marks it to stay when its other
    // handles are closed.
    if (dladdr(reinterpret_cast<const void *>(&keep_module_loaded), &info) && info.dli_fname)
        dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}

}  // namespace

bool compression_dialog_can_show()
{
    // An existing application decides alone: a plain QCoreApplication cannot show widgets,
    // whatever the environment names.
    if (QCoreApplication::instance())
        return qobject_cast<QApplication *>(QCoreApplication::instance()) != nullptr;
    return named("DISPLAY") || named("WAYLAND_DISPLAY") || named("QT_QPA_PLATFORM");
}

bool choose_compression(avi::AVICOMPRESSOPTIONS &options)
{
    keep_module_loaded();
    CCompressionOptionsDlg dialog(options);
    return dialog.DoModal() == IDOK;
}

}  // namespace vornavi
