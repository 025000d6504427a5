/*
 * Lets Win32-style control calls act on Qt widgets. The methods cast the inherited m_pWidget to
 * the Qt class they need and forward the call; when the cast fails, they do nothing or return a
 * plain answer such as 0, CB_ERR or LB_ERR. No state is kept here: entries, selection, item data
 * and positions live in the widget, so a change made by the user shows up in the next call. Text
 * from callers is read as UTF-8, with null taken as an empty string.
 */
#include "Controls.h"

#include <QListWidget>

#include <QAbstractButton>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QScrollBar>
#include <QTextDocument>

#include "TabStopDelegate.h"

int CButton::GetCheck() const
{
    // qobject_cast yields null both for a null pointer and for a widget of another class, so one
    // test covers a detached object and a wrong kind.
    auto *button = qobject_cast<QAbstractButton *>(m_pWidget);
    return button && button->isChecked() ? 1 : 0;
}

void CButton::SetCheck(int state)
{
    // setChecked does not emit clicked, the signal a dialog turns into commands, so checking a
    // button from code sends no command.
    if (auto *button = qobject_cast<QAbstractButton *>(m_pWidget))
        button->setChecked(state != 0);
}

void CEdit::SetReadOnly(BOOL readOnly)
{
    // Single-line and multi-line edits are unrelated classes in Qt, so both are tried in turn.
    if (auto *line = qobject_cast<QLineEdit *>(m_pWidget))
        line->setReadOnly(readOnly != FALSE);
    else if (auto *text = qobject_cast<QPlainTextEdit *>(m_pWidget))
        text->setReadOnly(readOnly != FALSE);
}

void CEdit::SetSel(int start, int end)
{
    if (auto *line = qobject_cast<QLineEdit *>(m_pWidget)) {
        // A negative end stands for the end of the text: (0, -1) on "hello" becomes start 0,
        // length 5.
        if (end < 0)
            end = line->text().size();
        // Qt wants a length, not an end position: (2, 5) selects three characters from position 2.
        line->setSelection(start, end - start);
    }
}

int CEdit::GetLineCount() const
{
    if (auto *text = qobject_cast<QPlainTextEdit *>(m_pWidget))
        return text->document()->lineCount();
    return 1;
}

void CEdit::LineScroll(int lines)
{
    if (auto *text = qobject_cast<QPlainTextEdit *>(m_pWidget)) {
        // The vertical bar of a QPlainTextEdit counts lines, not pixels, so lines can be added as
        // it stands; a negative number scrolls up.
        QScrollBar *bar = text->verticalScrollBar();
        bar->setValue(bar->value() + lines);  // clamped to the bar's range
    }
}

int CEdit::GetFirstVisibleLine() const
{
    if (auto *text = qobject_cast<QPlainTextEdit *>(m_pWidget))
        return text->verticalScrollBar()->value();
    // The bar's value counts from 0, so 0 also fits an edit that cannot scroll.
    return 0;
}

static QComboBox *Combo(QWidget *widget) { return qobject_cast<QComboBox *>(widget); }

void CComboBox::ResetContent()
{
    if (QComboBox *combo = Combo(m_pWidget)) {
        combo->clear();
        combo->setCurrentIndex(-1);
    }
}

int CComboBox::AddString(const char *text)
{
    QComboBox *combo = Combo(m_pWidget);
    if (!combo)
        return CB_ERR;
    QString value = QString::fromUtf8(text ? text : "");
    int index = combo->count();
    // A sorted box relies on its entries being in order already. Entries that compare equal are
    // passed over, so equal texts keep the order they came in: "B" added to "a", "b", "c" gets
    // index 2.
    if (GetStyle() & CBS_SORT) {
        index = 0;
        while (index < combo->count() && QString::compare(combo->itemText(index), value, Qt::CaseInsensitive) <= 0)
            ++index;
    }
    // Must be read before the insertion, because Qt selects the first item put into an empty box
    // by itself. With entry 2 selected, inserting at 1 moves the selection to 3, while inserting
    // at 3 leaves it at 2.
    int selected = combo->currentIndex();
    combo->insertItem(index, value);
    // Adding never changes what is selected (Win32 keeps no selection).
    combo->setCurrentIndex(selected < 0 ? -1 : (selected >= index ? selected + 1 : selected));
    return index;
}

int CComboBox::GetCount() const
{
    QComboBox *combo = Combo(m_pWidget);
    return combo ? combo->count() : 0;
}

int CComboBox::GetCurSel() const
{
    QComboBox *combo = Combo(m_pWidget);
    return combo ? combo->currentIndex() : CB_ERR;
}

int CComboBox::SetCurSel(int index)
{
    QComboBox *combo = Combo(m_pWidget);
    if (!combo)
        return CB_ERR;
    // Clearing the selection on purpose with -1 takes this path too, so CB_ERR is also the answer
    // to a successful clear.
    if (index < 0 || index >= combo->count()) {
        combo->setCurrentIndex(-1);
        if (combo->isEditable())
            combo->setEditText(QString());
        return CB_ERR;
    }
    // setCurrentIndex does not emit activated, so a selection made from code sends no
    // CBN_SELCHANGE.
    combo->setCurrentIndex(index);
    return index;
}

// The first entry after start (wrapping round) that the test accepts, or CB_ERR.
template <typename Test>
static int FindEntry(QComboBox *combo, int start, Test accepts)
{
    if (!combo || combo->count() == 0)
        return CB_ERR;
    int n = combo->count();
    // With 4 entries and start 1 the order is 2, 3, 0, 1. The start entry is tried last, so a sole
    // match there is still found; a start outside the entries begins at 0.
    int first = (start < 0 || start >= n) ? 0 : start + 1;
    for (int k = 0; k < n; ++k) {
        int i = (first + k) % n;
        if (accepts(combo->itemText(i)))
            return i;
    }
    return CB_ERR;
}

int CComboBox::FindStringExact(int start, const char *text) const
{
    const QString value = QString::fromUtf8(text ? text : "");
    // The whole entry has to match: "ab" finds "AB" but not "Abc", which FindString would accept.
    return FindEntry(Combo(m_pWidget), start,
                     [&](const QString &entry) { return QString::compare(entry, value, Qt::CaseInsensitive) == 0; });
}

int CComboBox::FindString(int start, const char *text) const
{
    const QString value = QString::fromUtf8(text ? text : "");
    return FindEntry(Combo(m_pWidget), start,
                     [&](const QString &entry) { return entry.startsWith(value, Qt::CaseInsensitive); });
}

int CComboBox::SelectString(int start, const char *text)
{
    const int found = FindString(start, text);
    // The test is needed because passing CB_ERR on to SetCurSel would clear the present selection.
    if (found != CB_ERR)
        SetCurSel(found);
    return found;
}

CString CComboBox::GetLBText(int index) const
{
    QComboBox *combo = Combo(m_pWidget);
    // A bad index gives the same empty string as an entry without text; compare with GetCount
    // first where the difference matters.
    if (!combo || index < 0 || index >= combo->count())
        return CString();
    return CString(combo->itemText(index).toUtf8().constData());
}

void CProgressCtrl::SetRange(int lower, int upper)
{
    if (auto *bar = qobject_cast<QProgressBar *>(m_pWidget))
        bar->setRange(lower, upper);
}

void CProgressCtrl::SetPos(int position)
{
    // QProgressBar ignores a value outside its range instead of clamping it, so set the range
    // before the positions that depend on it.
    if (auto *bar = qobject_cast<QProgressBar *>(m_pWidget))
        bar->setValue(position);
}

int CProgressCtrl::GetPos() const
{
    auto *bar = qobject_cast<QProgressBar *>(m_pWidget);
    return bar ? bar->value() : 0;
}

static QListWidget *ListBox(QWidget *widget) { return qobject_cast<QListWidget *>(widget); }
// Item data is stored in the item itself under a role apart from its text, so it disappears with
// the item.
static constexpr int kListBoxDataRole = Qt::UserRole + 1;

void CListBox::ResetContent()
{
    if (QListWidget *list = ListBox(m_pWidget))
        list->clear();
}

int CListBox::AddString(const char *text)
{
    QListWidget *list = ListBox(m_pWidget);
    if (!list)
        return LB_ERR;
    list->addItem(QString::fromUtf8(text ? text : ""));
    // The entry went to the end, so its index is the new count less one.
    return list->count() - 1;
}

int CListBox::GetCount() const
{
    QListWidget *list = ListBox(m_pWidget);
    return list ? list->count() : 0;
}

CString CListBox::GetText(int index) const
{
    QListWidget *list = ListBox(m_pWidget);
    if (!list || index < 0 || index >= list->count())
        return CString();
    return CString(list->item(index)->text().toUtf8().constData());
}

int CListBox::SetItemData(int index, std::uintptr_t data)
{
    QListWidget *list = ListBox(m_pWidget);
    if (!list || index < 0 || index >= list->count())
        return LB_ERR;
    // qulonglong is wide enough for a pointer-sized value; GetItemData reads the same type back.
    list->item(index)->setData(kListBoxDataRole, QVariant::fromValue<qulonglong>(data));
    return 0;
}

std::uintptr_t CListBox::GetItemData(int index) const
{
    QListWidget *list = ListBox(m_pWidget);
    if (!list || index < 0 || index >= list->count())
        return 0;
    // An item that was given no data holds an invalid QVariant, which converts to 0.
    return static_cast<std::uintptr_t>(list->item(index)->data(kListBoxDataRole).toULongLong());
}

std::vector<int> CListBox::GetSelItems() const
{
    std::vector<int> selected;
    if (QListWidget *list = ListBox(m_pWidget))
        for (int i = 0; i < list->count(); ++i)
            if (list->item(i)->isSelected())
                selected.push_back(i);
    return selected;
}

// Walks the entire list, so a caller that needs the entries too does better to take the size of
// one GetSelItems result.
int CListBox::GetSelCount() const { return static_cast<int>(GetSelItems().size()); }

int CListBox::SetSel(int index, BOOL select)
{
    QListWidget *list = ListBox(m_pWidget);
    if (!list)
        return LB_ERR;
    // An index of -1 applies the change to all entries.
    for (int i = 0; i < list->count(); ++i)
        if (index == -1 || i == index)
            list->item(i)->setSelected(select != FALSE);
    return 0;
}

BOOL CListBox::SetTabStops(const std::vector<int> &stops)
{
    QListWidget *list = ListBox(m_pWidget);
    if (!list)
        return FALSE;
    // Dialog units of the list's font; no stops means one every 32 units.
    const double unit = DialogBaseUnitX(list->font()) / 4.0;
    // The pixels are worked out once, from the font the list has now, so a later font change needs
    // another call. With a base width of 8, one unit is 2 pixels and the default stop of 32 lands
    // at 64.
    std::vector<double> pixels;
    for (int stop : stops.empty() ? std::vector<int>{32} : stops)
        pixels.push_back(stop * unit);
    QAbstractItemDelegate *old = list->itemDelegate();
    list->setItemDelegate(new TabStopDelegate(std::move(pixels), list));
    // A view does not own its delegates, so the replaced one is released here, but only if the
    // list is its parent. deleteLater keeps it alive until control returns to the event loop.
    if (old && old->parent() == list)
        old->deleteLater();
    list->viewport()->update();
    return TRUE;
}

static QScrollBar *Bar(QWidget *widget) { return qobject_cast<QScrollBar *>(widget); }

// The redraw flag has no effect, since Qt schedules the repaint itself.
void CScrollBar::SetScrollRange(int minimum, int maximum, BOOL)
{
    if (QScrollBar *bar = Bar(m_pWidget))
        bar->setRange(minimum, maximum);
}

void CScrollBar::GetScrollRange(int *minimum, int *maximum) const
{
    QScrollBar *bar = Bar(m_pWidget);
    // Either pointer may be null when the caller wants one end only.
    if (minimum)
        *minimum = bar ? bar->minimum() : 0;
    if (maximum)
        *maximum = bar ? bar->maximum() : 0;
}

int CScrollBar::SetScrollPos(int position, BOOL)
{
    QScrollBar *bar = Bar(m_pWidget);
    if (!bar)
        return 0;
    // Read first, since setValue overwrites it.
    const int before = bar->value();
    bar->setValue(position);
    return before;
}

int CScrollBar::GetScrollPos() const
{
    QScrollBar *bar = Bar(m_pWidget);
    return bar ? bar->value() : 0;
}
