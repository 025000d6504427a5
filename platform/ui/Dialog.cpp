/*
 * Builds dialogs from registered templates as Qt windows and gives them Win32-style commands and
 * data exchange. Build finds the template, creates a DialogWidget and has MakeControl add a widget
 * and a wrapper object per item; m_controls owns the wrappers and m_handlers finds them by id.
 * Clicks and keys come in as Qt events and pass through the Dispatch and Handle methods to
 * OnCommand or to mapped handlers. UpdateData carries values both ways through the DDX and DDV
 * functions, which stop at rejected input by throwing. DestroyWindow undoes it all in a fixed
 * order.
 */
#include "Dialog.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>

#include <cstdlib>
#include <map>
#include <mutex>

#include "ListCtrl.h"
#include "ListViewWidget.h"
#include "NumberText.h"
#include "TabStopDelegate.h"
#include "UiMessageBox.h"
#include "UiThread.h"

namespace {
std::mutex g_templatesMutex;
std::map<int, DlgTemplate> &Templates()
{
    // Created on the first call, so templates can be registered from static initialisers of other
    // files whatever order those run in.
    static std::map<int, DlgTemplate> templates;
    return templates;
}

// The dialog window: routes keys, resizing and closing to its CDialog.
class DialogWidget : public QDialog {
public:
    DialogWidget(CDialog *owner, QWidget *parent) : QDialog(parent), m_pOwner(owner) {}
    // From here on the widget acts as a plain QDialog, and events that arrive while it is being
    // deleted no longer reach the CDialog.
    void Forget() { m_pOwner = nullptr; }

protected:
    void keyPressEvent(QKeyEvent *event) override
    {
        if (!m_pOwner)
            return QDialog::keyPressEvent(event);
        // Escape runs the Cancel command instead of closing the window directly, so a dialog can
        // refuse it.
        if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
            m_pOwner->HandleEscape();
            return;
        }
        // Neither the main Return key nor the keypad's Enter is passed on to QDialog, whose own
        // default-button handling would otherwise act as well.
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
            QWidget *focus = QApplication::focusWidget();
            // Only an edit that asks for Enter (ES_WANTRETURN) keeps it.
            if (qobject_cast<QPlainTextEdit *>(focus) && (focus->property("winstyle").toUInt() & ES_WANTRETURN))
                return;
            m_pOwner->HandleEnter();
            return;
        }
        QDialog::keyPressEvent(event);
    }
    void resizeEvent(QResizeEvent *event) override
    {
        QDialog::resizeEvent(event);
        if (m_pOwner)
            m_pOwner->HandleResize();
    }
    // The window stays open unless the Cancel command leads to EndDialog, so an OnCancel that does
    // not end the dialog also stops the close box.
    void reject() override
    {
        // The close box is Cancel, as on Windows.
        if (m_pOwner)
            m_pOwner->HandleEscape();
        else
            QDialog::reject();
    }

private:
    CDialog *m_pOwner;
};

// A BS_OWNERDRAW button: the dialog draws it.
class OwnerDrawButton : public QPushButton {
public:
    OwnerDrawButton(CDialog *dialog, QWidget *parent) : QPushButton(parent), m_pDialog(dialog) {}

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        // The context borrows a painter that lives for this one paint event, so OnDrawItem must
        // not keep pDC.
        CDC dc(&painter);
        DRAWITEMSTRUCT item;
        item.CtlType = ODT_BUTTON;
        // MakeControl stores the item's id as the object name, which is how the button knows its
        // number.
        item.CtlID = objectName().toInt();
        item.pDC = &dc;
        item.rcItem = CRect(0, 0, width(), height());
        m_pDialog->OnDrawItem(item.CtlID, &item);
    }

private:
    CDialog *m_pDialog;
};
}  // namespace

void RegisterDialogTemplate(const DlgTemplate &dlgTemplate)
{
    std::lock_guard<std::mutex> lock(g_templatesMutex);
    // Registering an id again replaces the earlier template.
    Templates()[dlgTemplate.id] = dlgTemplate;
}

const DlgTemplate *FindDialogTemplate(int id)
{
    std::lock_guard<std::mutex> lock(g_templatesMutex);
    auto it = Templates().find(id);
    // The pointer is used after the lock is released. Adding other templates does not move a map
    // entry, but registering the same id again overwrites what the pointer refers to.
    return it == Templates().end() ? nullptr : &it->second;
}

CDialog::CDialog(int templateId, CWnd *parent) : m_nTemplateId(templateId), m_pParent(parent) {}

CDialog::~CDialog()
{
    // The derived part of the object is already gone here, so an OnDestroy of a derived class is
    // not reached. A class that needs its own must have the window destroyed earlier.
    DestroyWindow();
}

CRect CDialog::MapDialogRect(int x, int y, int cx, int cy) const
{
    // Horizontal units are quarters of the base width, vertical ones eighths of the base height.
    // With a base of 8 by 16, the item (10, 10, 50, 14) gets left 20, top 20, width 100 and height
    // 28; fractions are cut off.
    int left = x * m_baseX / 4, top = y * m_baseY / 8;
    return CRect(left, top, left + cx * m_baseX / 4, top + cy * m_baseY / 8);
}

bool CDialog::Build(bool modeless)
{
    m_pTemplate = FindDialogTemplate(m_nTemplateId);
    // Fails before anything is created, so the caller has nothing to clean up.
    if (!m_pTemplate)
        return false;
    EnsureUiApplication();
    QWidget *parent = m_pParent ? m_pParent->GetSafeWidget() : nullptr;
    auto *dialog = new DialogWidget(this, parent);
    // Both pointers name the same window, one for the CWnd methods and one for the dialog's own,
    // and they are set and cleared together.
    m_pDialog = dialog;
    m_pWidget = dialog;
    // A child template used modeless becomes a plain widget inside its parent; run modally, it
    // stays a window of its own.
    if (modeless && m_pTemplate->child)
        dialog->setWindowFlags(Qt::Widget);
    dialog->setObjectName(QString::number(m_nTemplateId));
    dialog->setProperty("winclass", "#32770");
    dialog->setWindowTitle(QString::fromUtf8(m_pTemplate->caption ? m_pTemplate->caption : ""));
    // Dialog units come from the dialog font's average character size.
    QFont font = dialog->font();
    // The font comes first because the controls inherit it and the base units, and with them all
    // sizes, are derived from it.
    font.setPointSize(m_pTemplate->pointSize > 0 ? m_pTemplate->pointSize : 8);
    dialog->setFont(font);
    QFontMetrics metrics(font);
    m_baseX = DialogBaseUnitX(font);
    m_baseY = std::max(1, metrics.height());
    CRect size = MapDialogRect(0, 0, m_pTemplate->cx, m_pTemplate->cy);
    dialog->resize(size.Width(), size.Height());
    // Items are made in template order, which becomes Qt's tab order and the order
    // FocusFirstTabStop searches.
    for (std::size_t i = 0; i < m_pTemplate->count; ++i)
        MakeControl(m_pTemplate->items[i]);
    return true;
}

void CDialog::MakeControl(const DlgItem &item)
{
    QString cls = QString::fromLatin1(item.windowClass);
    QString text = QString::fromUtf8(item.text ? item.text : "");
    QWidget *widget = nullptr;
    std::unique_ptr<CWnd> object;
    if (cls == "Button") {
        // The button kind is a number in the masked bits, not a set of flags, so it is compared as
        // a whole.
        switch (item.style & BS_TYPEMASK) {
        case BS_CHECKBOX:
        case BS_AUTOCHECKBOX: widget = new QCheckBox(text, m_pDialog); break;
        case BS_RADIOBUTTON:
        case BS_AUTORADIOBUTTON: widget = new QRadioButton(text, m_pDialog); break;
        case BS_GROUPBOX: widget = new QGroupBox(text, m_pDialog); break;
        case BS_OWNERDRAW: {
            auto *button = new OwnerDrawButton(this, m_pDialog);
            button->setText(text);
            widget = button;
            break;
        }
        default: {
            auto *button = new QPushButton(text, m_pDialog);
            // With auto-default on, Qt would make whichever button has the focus the default; here
            // the template and SetDefID decide.
            button->setAutoDefault(false);
            if ((item.style & BS_TYPEMASK) == BS_DEFPUSHBUTTON) {
                button->setDefault(true);
                m_nDefId = item.id;
            }
            widget = button;
            break;
        }
        }
        // A QGroupBox is no QAbstractButton, so group boxes send no command.
        if (auto *button = qobject_cast<QAbstractButton *>(widget)) {
            int id = item.id;
            // Naming m_pDialog as the context ends the connection with the window, so the lambda
            // cannot run on a CDialog whose window is gone.
            QObject::connect(button, &QAbstractButton::clicked, m_pDialog, [this, id] { DispatchCommand(id); });
        }
        object = std::make_unique<CButton>(widget);
    } else if (cls == "Edit") {
        if (item.style & ES_MULTILINE) {
            auto *edit = new QPlainTextEdit(m_pDialog);
            edit->setReadOnly((item.style & ES_READONLY) != 0);
            edit->setPlainText(text);
            // Tab moves on to the next control instead of typing a tab character.
            edit->setTabChangesFocus(true);
            widget = edit;
        } else {
            auto *edit = new QLineEdit(text, m_pDialog);
            edit->setReadOnly((item.style & ES_READONLY) != 0);
            if (item.style & ES_PASSWORD)
                edit->setEchoMode(QLineEdit::Password);
            // Typing by the user notifies EN_CHANGE to a handler mapped for it.
            const int id = item.id;
            QObject::connect(edit, &QLineEdit::textEdited, m_pDialog, [this, id] { DispatchNotifyCommand(id, EN_CHANGE); });
            widget = edit;
        }
        object = std::make_unique<CEdit>(widget);
    } else if (cls == "ComboBox") {
        auto *combo = new QComboBox(m_pDialog);
        // The box type is a number in the low two bits. CBS_DROPDOWNLIST is 3 and contains the bit
        // of CBS_DROPDOWN, 2, so testing that bit alone would make both editable.
        combo->setEditable((item.style & 0x3u) == CBS_DROPDOWN);
        // Otherwise pressing Enter in an editable box would add the typed text to the entries.
        combo->setInsertPolicy(QComboBox::NoInsert);
        // A choice by the user (not SetCurSel) notifies CBN_SELCHANGE, as on Win32; a
        // dialog that maps no handler for it gets the box's command instead.
        int id = item.id;
        QObject::connect(combo, &QComboBox::activated, m_pDialog, [this, id] {
            // Looked up when the user chooses, so a handler mapped after the control was built
            // still counts.
            if (m_notifyCommands.count({id, CBN_SELCHANGE}))
                DispatchNotifyCommand(id, CBN_SELCHANGE);
            else
                DispatchCommand(id);
        });
        widget = combo;
        object = std::make_unique<CComboBox>(widget);
    } else if (cls == "SysListView32") {
        auto *list = new ListViewWidget(m_pDialog);
        list->SetDialog(this);
        if (item.style & LVS_SINGLESEL)
            list->setSelectionMode(QAbstractItemView::SingleSelection);
        widget = list;
        auto ctrl = std::make_unique<CListCtrl>(widget);
        // The list reports to the same wrapper that m_controls will own, until SubclassDlgItem
        // names another.
        list->SetHandler(ctrl.get());
        object = std::move(ctrl);
    } else if (cls == "ScrollBar") {
        auto *bar = new QScrollBar((item.style & SBS_VERT) ? Qt::Vertical : Qt::Horizontal, m_pDialog);
        bar->setRange(0, 0);  // a scroll bar control starts with an empty range, as on Win32
        // Qt's scroll bars take no focus; a dialog's tab stop does (Tab, then the keys).
        bar->setFocusPolicy((item.style & WS_TABSTOP) ? Qt::StrongFocus : Qt::NoFocus);
        widget = bar;
        object = std::make_unique<CScrollBar>(widget);
    } else if (cls == "msctls_progress32") {
        widget = new QProgressBar(m_pDialog);
        object = std::make_unique<CProgressCtrl>(widget);
    } else if (cls == "ListBox") {
        auto *list = new QListWidget(m_pDialog);
        list->setSelectionMode((item.style & LBS_EXTENDEDSEL) ? QAbstractItemView::ExtendedSelection
                                                               : QAbstractItemView::SingleSelection);
        widget = list;
        object = std::make_unique<CListBox>(widget);
    } else {
        auto *label = new QLabel(text, m_pDialog);
        label->setWordWrap(true);
        widget = label;
        object = std::make_unique<CStatic>(widget);
    }
    // Other code depends on these marks: OwnerDrawButton reads its id from the name, while the
    // Enter key and FocusFirstTabStop read winstyle.
    widget->setObjectName(QString::number(item.id));
    widget->setProperty("winclass", cls);
    widget->setProperty("winstyle", item.style);
    CRect r = MapDialogRect(item.x, item.y, item.cx, item.cy);
    widget->setGeometry(r.left, r.top, r.Width(), r.Height());
    if (item.style & WS_DISABLED)
        widget->setEnabled(false);
    // Hiding the widget explicitly keeps it hidden when the dialog is shown, since Qt shows the
    // other children along with their parent.
    if (!(item.style & WS_VISIBLE))
        widget->hide();
    // Static items share one id and cannot be looked up. If another id occurs twice, the later
    // control is the one found, though both stay owned.
    if (item.id != IDC_STATIC)
        m_handlers[item.id] = object.get();
    // The move empties object, so the map entry has to be made before it; the wrapper itself does
    // not change its address.
    m_controls.push_back(std::move(object));
}

INT_PTR CDialog::DoModal()
{
    // On another thread the call runs itself again on the UI thread. The result is captured by
    // reference, which relies on RunOnUiThread returning only after the lambda has finished.
    if (QCoreApplication::instance() && !IsUiThread()) {
        INT_PTR result = -1;
        RunOnUiThread([&] { result = DoModal(); });
        return result;
    }
    if (!Build(false))
        return -1;
    // The answer if the event loop ends without EndDialog having been called.
    m_nResult = IDCANCEL;
    m_pDialog->setWindowModality(Qt::ApplicationModal);  // before OnInitDialog may show it
    m_bInInit = true;
    BOOL focusLeft = OnInitDialog();
    m_bInInit = false;
    // OnInitDialog returns FALSE when it has placed the focus itself.
    if (focusLeft)
        FocusFirstTabStop();
    // OnInitDialog may have destroyed the window, in which case there is nothing to run.
    if (m_pDialog) {
        m_pDialog->setModal(true);
        m_pDialog->exec();
    }
    // The result lives in the CDialog rather than in the widget, so it survives this.
    DestroyWindow();
    return m_nResult;
}

void CDialog::FocusFirstTabStop()
{
    // As Win32 does: the first enabled, visible tab stop in template order.
    for (auto &control : m_controls) {
        QWidget *widget = control->GetSafeWidget();
        // isHidden is asked instead of isVisible because the dialog is not on screen yet, and
        // until then isVisible is false for all its children.
        if (widget && (widget->property("winstyle").toUInt() & WS_TABSTOP) && widget->isEnabled() &&
            !widget->isHidden()) {
            widget->setFocus(Qt::OtherFocusReason);
            return;
        }
    }
}

BOOL CDialog::Create(CWnd *parent)
{
    m_pParent = parent;
    if (!Build(true))
        return FALSE;
    // The return value is not used, so no focus is set, and showing the window is left to the
    // caller.
    OnInitDialog();
    return TRUE;
}

void CDialog::DestroyWindow()
{
    if (!m_pDialog)
        return;
    // Runs while the controls still exist, so an override can read them one last time.
    OnDestroy();
    auto *dialog = static_cast<DialogWidget *>(m_pDialog);
    dialog->Forget();
    // The map holds bare pointers into m_controls, so it is emptied before their owners go.
    m_handlers.clear();
    // The wrappers let go of their widgets first, because the widgets are deleted with the dialog
    // below.
    for (auto &control : m_controls)
        control->Detach();
    m_controls.clear();
    m_pDialog = nullptr;
    m_pWidget = nullptr;
    // Deletes the child widgets too. The members are already null by now, so a second
    // DestroyWindow returns at once.
    delete dialog;
}

void CDialog::EndDialog(int result)
{
    m_nResult = result;
    // done() hides the window and ends the loop in DoModal but does not delete it; DoModal does
    // that afterwards, and a modeless dialog needs its own DestroyWindow.
    if (m_pDialog)
        m_pDialog->done(result);
}

CWnd *CDialog::GetDlgItem(int id) const
{
    // The object belongs to m_controls or, after SubclassDlgItem, to the caller, so the result
    // must not be deleted.
    auto it = m_handlers.find(id);
    return it == m_handlers.end() ? nullptr : it->second;
}

void CDialog::SetDlgItemText(int id, const char *text)
{
    if (CWnd *item = GetDlgItem(id))
        item->SetWindowText(text);
}

CString CDialog::GetDlgItemText(int id) const
{
    CWnd *item = GetDlgItem(id);
    return item ? item->GetWindowText() : CString();
}

void CDialog::SetDefID(int id)
{
    m_nDefId = id;
    // All push buttons are visited so that the earlier default loses its mark.
    for (auto &entry : m_handlers)
        if (auto *button = qobject_cast<QPushButton *>(entry.second->GetSafeWidget()))
            button->setDefault(entry.first == id);
}

BOOL CDialog::SubclassDlgItem(int id, CWnd *object)
{
    auto it = m_handlers.find(id);
    if (it == m_handlers.end() || !object)
        return FALSE;
    QWidget *widget = it->second->GetSafeWidget();
    // The caller's object takes over the widget but is not owned by the dialog, so it must live as
    // long as the window does.
    object->Attach(widget);
    // The list reports to a single handler; without this its notices would keep going to the
    // template's wrapper.
    if (auto *list = dynamic_cast<ListViewWidget *>(widget))
        if (auto *ctrl = dynamic_cast<CListCtrl *>(object))
            list->SetHandler(ctrl);
    // Only the lookup changes; the template's wrapper stays in m_controls until the window is
    // destroyed.
    it->second = object;
    object->PreSubclassWindow();
    return TRUE;
}

BOOL CDialog::UpdateData(BOOL saveAndValidate)
{
    CDataExchange dx(this, saveAndValidate);
    try {
        // A failed check throws out of DoDataExchange, so fields after it are not read, while
        // those before it already hold their new values.
        DoDataExchange(&dx);
    } catch (const CUserException &) {
        return FALSE;
    }
    return TRUE;
}

BOOL CDialog::OnInitDialog()
{
    // Fills the controls from the members; an override that skips this version has to do so
    // itself.
    UpdateData(FALSE);
    return TRUE;
}

void CDialog::OnOK()
{
    // On rejected input the dialog stays open, with the message already shown and the focus on the
    // field.
    if (!UpdateData(TRUE))
        return;
    EndDialog(IDOK);
}

void CDialog::OnCancel() { EndDialog(IDCANCEL); }

BOOL CDialog::OnCommand(int id)
{
    // Mapped handlers come first, so one mapped for IDOK or IDCANCEL replaces the call to OnOK or
    // OnCancel.
    auto it = m_commands.find(id);
    if (it != m_commands.end()) {
        it->second();
        return TRUE;
    }
    if (id == IDOK) {
        OnOK();
        return TRUE;
    }
    if (id == IDCANCEL) {
        OnCancel();
        return TRUE;
    }
    return FALSE;
}

BOOL CDialog::OnNotify(int, const NMLISTVIEW &) { return FALSE; }

void CDialog::OnSize(int, int) {}

void CDialog::OnDrawItem(int, DRAWITEMSTRUCT *) {}

void CDialog::SetMinTrackSize(int width, int height)
{
    if (m_pDialog)
        m_pDialog->setMinimumSize(width, height);
}

void CDialog::DispatchCommand(int id) { OnCommand(id); }

void CDialog::DispatchNotifyCommand(int id, int code)
{
    auto it = m_notifyCommands.find({id, code});
    if (it != m_notifyCommands.end()) {
        auto handler = it->second;  // the handler may change the map
        handler();
    }
}

void CDialog::DispatchNotify(int id, const NMLISTVIEW &notice) { OnNotify(id, notice); }

void CDialog::HandleEnter()
{
    // Enter presses the focused push button, else the default button.
    QWidget *focus = QApplication::focusWidget();
    if (auto *button = qobject_cast<QPushButton *>(focus)) {
        // The focus is tracked for the whole application, so the button must be shown to belong to
        // this dialog.
        if (button->isEnabled() && m_pDialog && m_pDialog->isAncestorOf(button)) {
            button->click();
            return;
        }
    }
    CWnd *def = GetDlgItem(m_nDefId);
    // A disabled default button swallows Enter. If no control has the id, the command is sent all
    // the same.
    if (def && !def->IsWindowEnabled())
        return;
    OnCommand(m_nDefId);
}

// Goes through OnCommand rather than straight to OnCancel, so that a handler mapped for IDCANCEL
// is respected.
void CDialog::HandleEscape() { OnCommand(IDCANCEL); }

void CDialog::HandleResize()
{
    if (m_pDialog)
        OnSize(m_pDialog->width(), m_pDialog->height());
}

// Forgets the window without deleting it; a later DestroyWindow then returns at once and does not
// call OnDestroy.
void CDialog::HandleWidgetGone() { m_pDialog = nullptr; m_pWidget = nullptr; }

void CDataExchange::Fail(int id, const char *message)
{
    // The focus is set after the box has closed, so that it ends up on the rejected field.
    UiMessageBox(m_pDlgWnd, message, "", MB_OK | MB_ICONEXCLAMATION);
    if (CWnd *control = m_pDlgWnd->GetDlgItem(id))
        control->SetFocus();
    // Callers count on Fail not returning, since it is what ends the exchange.
    throw CUserException();
}

static CString Trimmed(const CString &text)
{
    std::string s(text.GetString());
    // For two blanks, "12" and a tab, b is 2 and e is 3, so two characters are kept. Text of
    // blanks alone has no b and gives an empty string.
    size_t b = s.find_first_not_of(" \t");
    size_t e = s.find_last_not_of(" \t");
    return b == std::string::npos ? CString() : CString(s.substr(b, e - b + 1).c_str());
}

void DDX_Text(CDataExchange *dx, int id, CString &value)
{
    CWnd *control = dx->m_pDlgWnd->GetDlgItem(id);
    if (!control)
        return;
    if (dx->m_bSaveAndValidate)
        value = control->GetWindowText();
    else
        control->SetWindowText(value);
}

// Moves a number between a member and an edit: written with show, read with
// parse (false: the text is no such number, and message is shown).
template <class T, class Show, class Parse>
static void ExchangeNumber(CDataExchange *dx, int id, T &value, Show show, Parse parse, const char *message)
{
    CWnd *control = dx->m_pDlgWnd->GetDlgItem(id);
    if (!control)
        return;
    if (!dx->m_bSaveAndValidate) {
        control->SetWindowText(show(value).c_str());
        return;
    }
    std::string text(Trimmed(control->GetWindowText()).GetString());
    // The empty test is needed because strtol reads an empty text as 0 with nothing left over. The
    // parsers store their result only on success, so a rejected entry leaves the member as it was.
    if (text.empty() || !parse(text, value))
        dx->Fail(id, message);
}

void DDX_Text(CDataExchange *dx, int id, int &value)
{
    ExchangeNumber(
        dx, id, value, [](int v) { return std::to_string(v); },
        [](const std::string &text, int &out) {
            char *end = nullptr;
            long parsed = std::strtol(text.c_str(), &end, 10);
            // Leftover text such as the "x" in "12x" is refused. Where long has 64 bits,
            // 3000000000 parses but fails the range test.
            if (*end != '\0' || parsed < INT32_MIN || parsed > INT32_MAX)
                return false;
            out = static_cast<int>(parsed);
            return true;
        },
        "Please enter an integer.");
}

void DDX_Text(CDataExchange *dx, int id, unsigned &value)
{
    ExchangeNumber(
        dx, id, value, [](unsigned v) { return std::to_string(v); },
        [](const std::string &text, unsigned &out) {
            char *end = nullptr;
            unsigned long parsed = std::strtoul(text.c_str(), &end, 10);
            // strtoul accepts a minus sign and wraps the value round, so "-1" has to be caught by
            // its first character, which the trimming has put in front.
            if (text[0] == '-' || *end != '\0' || parsed > UINT32_MAX)
                return false;
            out = static_cast<unsigned>(parsed);
            return true;
        },
        "Please enter a positive integer.");
}

void DDX_Text(CDataExchange *dx, int id, double &value)
{
    ExchangeNumber(
        dx, id, value,
        [](double v) { return FormatGeneral(v); },
        [](const std::string &text, double &out) {
            const char *end = nullptr;
            double parsed = 0;
            // The end pointer is looked at only after a successful parse, as it may still be null
            // otherwise.
            if (!ParseReal(text.c_str(), parsed, &end) || *end != '\0')
                return false;
            out = parsed;
            return true;
        },
        "Please enter a number.");
}

void DDX_Check(CDataExchange *dx, int id, int &value)
{
    // The cast tests the wrapper, not the widget, so an object put in by SubclassDlgItem has to
    // derive from CButton to take part.
    auto *button = dynamic_cast<CButton *>(dx->m_pDlgWnd->GetDlgItem(id));
    if (!button)
        return;
    if (dx->m_bSaveAndValidate)
        value = button->GetCheck();
    else
        button->SetCheck(value);
}

void DDX_CBIndex(CDataExchange *dx, int id, int &index)
{
    auto *combo = dynamic_cast<CComboBox *>(dx->m_pDlgWnd->GetDlgItem(id));
    if (!combo)
        return;
    // With nothing selected the member receives CB_ERR, and writing that back clears the selection
    // again.
    if (dx->m_bSaveAndValidate)
        index = combo->GetCurSel();
    else
        combo->SetCurSel(index);
}

void DDX_CBString(CDataExchange *dx, int id, CString &value)
{
    auto *combo = dynamic_cast<CComboBox *>(dx->m_pDlgWnd->GetDlgItem(id));
    if (!combo)
        return;
    if (dx->m_bSaveAndValidate) {
        value = combo->GetWindowText();
    } else {
        // Letter case is ignored, so a stored "ab" selects the entry "AB". Text that matches no
        // entry is set as the window text instead.
        int index = combo->FindStringExact(-1, value);
        if (index >= 0)
            combo->SetCurSel(index);
        else
            combo->SetWindowText(value);
    }
}

void DDX_Control(CDataExchange *dx, int id, CWnd &control)
{
    // Exchanges run repeatedly, so the control is attached just the first time, normally by the
    // UpdateData in OnInitDialog. Until then the member has no window to work on.
    if (!control.IsWindow())
        dx->m_pDlgWnd->SubclassDlgItem(id, &control);
}

void DDV_MinMaxInt(CDataExchange *dx, int id, int value, int minimum, int maximum)
{
    // Checks the value that the DDX call has already stored, so it must follow that call. Both
    // bounds are allowed: for 1 to 10, 10 passes and 11 fails.
    if (!dx->m_bSaveAndValidate || (value >= minimum && value <= maximum))
        return;
    CString text;
    text.Format("Please enter an integer between %d and %d.", minimum, maximum);
    dx->Fail(id, text);
}

void DDV_MaxChars(CDataExchange *dx, int id, const CString &value, int maxChars)
{
    // A length of exactly maxChars still passes, and nothing is checked when values go to the
    // controls.
    if (!dx->m_bSaveAndValidate || static_cast<int>(std::string(value.GetString()).size()) <= maxChars)
        return;
    CString text;
    text.Format("Please enter no more than %d characters.", maxChars);
    dx->Fail(id, text);
}
