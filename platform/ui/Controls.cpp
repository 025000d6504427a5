#include "Controls.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QScrollBar>
#include <QTextDocument>

int CButton::GetCheck() const
{
    auto *button = qobject_cast<QAbstractButton *>(m_pWidget);
    return button && button->isChecked() ? 1 : 0;
}

void CButton::SetCheck(int state)
{
    if (auto *button = qobject_cast<QAbstractButton *>(m_pWidget))
        button->setChecked(state != 0);
}

void CEdit::SetReadOnly(BOOL readOnly)
{
    if (auto *line = qobject_cast<QLineEdit *>(m_pWidget))
        line->setReadOnly(readOnly != FALSE);
    else if (auto *text = qobject_cast<QPlainTextEdit *>(m_pWidget))
        text->setReadOnly(readOnly != FALSE);
}

void CEdit::SetSel(int start, int end)
{
    if (auto *line = qobject_cast<QLineEdit *>(m_pWidget)) {
        if (end < 0)
            end = line->text().size();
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
        QScrollBar *bar = text->verticalScrollBar();
        bar->setValue(bar->value() + lines);  // clamped to the bar's range
    }
}

int CEdit::GetFirstVisibleLine() const
{
    if (auto *text = qobject_cast<QPlainTextEdit *>(m_pWidget))
        return text->verticalScrollBar()->value();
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
    QString value = QString::fromLocal8Bit(text ? text : "");
    int index = combo->count();
    if (GetStyle() & CBS_SORT) {
        index = 0;
        while (index < combo->count() && QString::compare(combo->itemText(index), value, Qt::CaseInsensitive) <= 0)
            ++index;
    }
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
    if (index < 0 || index >= combo->count()) {
        combo->setCurrentIndex(-1);
        if (combo->isEditable())
            combo->setEditText(QString());
        return CB_ERR;
    }
    combo->setCurrentIndex(index);
    return index;
}

int CComboBox::FindStringExact(int start, const char *text) const
{
    QComboBox *combo = Combo(m_pWidget);
    if (!combo || combo->count() == 0)
        return CB_ERR;
    QString value = QString::fromLocal8Bit(text ? text : "");
    int n = combo->count();
    int first = (start < 0 || start >= n) ? 0 : start + 1;
    for (int k = 0; k < n; ++k) {
        int i = (first + k) % n;
        if (QString::compare(combo->itemText(i), value, Qt::CaseInsensitive) == 0)
            return i;
    }
    return CB_ERR;
}

CString CComboBox::GetLBText(int index) const
{
    QComboBox *combo = Combo(m_pWidget);
    if (!combo || index < 0 || index >= combo->count())
        return CString();
    return CString(combo->itemText(index).toLocal8Bit().constData());
}

void CProgressCtrl::SetRange(int lower, int upper)
{
    if (auto *bar = qobject_cast<QProgressBar *>(m_pWidget))
        bar->setRange(lower, upper);
}

void CProgressCtrl::SetPos(int position)
{
    if (auto *bar = qobject_cast<QProgressBar *>(m_pWidget))
        bar->setValue(position);
}

int CProgressCtrl::GetPos() const
{
    auto *bar = qobject_cast<QProgressBar *>(m_pWidget);
    return bar ? bar->value() : 0;
}
