// The class library's dialog over QDialog: built from a code template, with a
// modal loop, Enter to the default button (IDOK when there is none), Escape
// to IDCANCEL, command and notification dispatch by control id, owner-drawn
// buttons and data exchange (DDX/DDV) with the class library's messages.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Controls.h"
#include "DC.h"
#include "DialogTemplate.h"

class QDialog;
class CDataExchange;
class CListCtrl;

struct NMLISTVIEW {
    int code = 0;
    int iItem = -1;
    int iSubItem = -1;
    CPoint ptAction;  // where a begin-drag started (client coordinates)
};

class CDialog : public CWnd {
public:
    CDialog(int templateId, CWnd *parent);
    ~CDialog() override;

    // Runs the dialog modally and returns what EndDialog was given (-1 when
    // the template is unknown).  From a worker thread it runs on the UI
    // thread while the worker waits.
    virtual INT_PTR DoModal();
    // Creates the dialog modeless (a child page when its template says so) and
    // runs OnInitDialog; FALSE when the template is unknown.
    BOOL Create(CWnd *parent);
    void DestroyWindow();
    void EndDialog(int result);

    CWnd *GetDlgItem(int id) const;
    void SetDlgItemText(int id, const char *text);
    CString GetDlgItemText(int id) const;
    void SetDefID(int id);
    int GetDefID() const { return m_nDefId; }
    int GetTemplateId() const { return m_nTemplateId; }
    CWnd *GetParent() const { return m_pParent; }
    // Makes object the handler of the control with that id (the control's own
    // events reach object's virtuals); FALSE when there is no such control.
    BOOL SubclassDlgItem(int id, CWnd *object);

    // Dialog units of the template font to pixels.
    CRect MapDialogRect(int x, int y, int cx, int cy) const;

    // Moves data between members and controls; FALSE when validation failed
    // (the failure message was shown and the control has the focus).
    BOOL UpdateData(BOOL saveAndValidate = TRUE);

    virtual BOOL OnInitDialog();
    virtual void OnOK();
    virtual void OnCancel();
    virtual void DoDataExchange(CDataExchange *) {}
    // A button click, a menu choice or a combo box choice by the user; the default calls the handler mapped to
    // the id, OnOK for IDOK and OnCancel for IDCANCEL.  TRUE when handled.
    virtual BOOL OnCommand(int id);
    // A list notification that the control did not handle itself.
    virtual BOOL OnNotify(int id, const NMLISTVIEW &notice);
    virtual void OnSize(int width, int height);
    virtual void OnDrawItem(int id, DRAWITEMSTRUCT *item);
    virtual void OnDestroy() {}

    // Message-map entries: a handler per command id.
    void MapCommand(int id, std::function<void()> handler) { m_commands[id] = std::move(handler); }
    // A control's notification (CBN_SELCHANGE from a combo box whose selection
    // the user changed).
    void MapNotifyCommand(int id, int code, std::function<void()> handler)
    {
        m_notifyCommands[{id, code}] = std::move(handler);
    }
    // The smallest client size the user may drag the dialog to (0: none).
    void SetMinTrackSize(int width, int height);

    // Called by the widgets.
    void DispatchCommand(int id);
    void DispatchNotifyCommand(int id, int code);
    void DispatchNotify(int id, const NMLISTVIEW &notice);
    void HandleEnter();
    void HandleEscape();
    void HandleResize();
    void HandleWidgetGone();

protected:
    int m_nTemplateId;
    CWnd *m_pParent;

private:
    bool Build(bool modeless);
    void MakeControl(const DlgItem &item);
    void FocusFirstTabStop();

    const DlgTemplate *m_pTemplate = nullptr;
    QDialog *m_pDialog = nullptr;
    std::vector<std::unique_ptr<CWnd>> m_controls;
    std::map<int, CWnd *> m_handlers;  // id -> object that handles that control
    std::map<int, std::function<void()>> m_commands;
    std::map<std::pair<int, int>, std::function<void()>> m_notifyCommands;
    int m_nDefId = IDOK;
    int m_nResult = IDCANCEL;
    int m_baseX = 6, m_baseY = 13;
    bool m_bInInit = false;
};

// Data exchange of one UpdateData call.
class CDataExchange {
public:
    CDataExchange(CDialog *dialog, BOOL saveAndValidate) : m_pDlgWnd(dialog), m_bSaveAndValidate(saveAndValidate) {}
    // Shows the failure text, gives the control the focus and ends the exchange.
    [[noreturn]] void Fail(int id, const char *message);

    CDialog *m_pDlgWnd;
    BOOL m_bSaveAndValidate;
};

// Thrown by CDataExchange::Fail and caught by UpdateData.
struct CUserException {};

void DDX_Text(CDataExchange *dx, int id, CString &value);
void DDX_Text(CDataExchange *dx, int id, int &value);
void DDX_Text(CDataExchange *dx, int id, unsigned &value);
void DDX_Text(CDataExchange *dx, int id, double &value);
void DDX_Check(CDataExchange *dx, int id, int &value);
void DDX_CBIndex(CDataExchange *dx, int id, int &index);
void DDX_CBString(CDataExchange *dx, int id, CString &value);
void DDX_Control(CDataExchange *dx, int id, CWnd &control);
void DDV_MinMaxInt(CDataExchange *dx, int id, int value, int minimum, int maximum);
void DDV_MaxChars(CDataExchange *dx, int id, const CString &value, int maxChars);
