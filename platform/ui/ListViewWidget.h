// The Qt widget under CListCtrl: a flat QTreeWidget whose mouse events go to
// the list object's virtual handlers.
#pragma once

#include <QTimer>
#include <QTreeWidget>

class CListCtrl;
class CDialog;

class ListViewWidget : public QTreeWidget {
public:
    explicit ListViewWidget(QWidget *parent);
    void SetHandler(CListCtrl *handler) { m_pHandler = handler; }
    CListCtrl *Handler() const { return m_pHandler; }
    void SetDialog(CDialog *dialog) { m_pDialog = dialog; }

    // The list's own reaction to the event being dispatched.
    void DefaultMousePress();
    void DefaultMouseRelease();
    void DefaultMouseMove();
    void DefaultKeyDown();
    // Where the item's column-0 decoration is drawn (viewport coordinates).
    QRect DecorationRect(QTreeWidgetItem *item) const;
    void StartHover(int ms);
    void StopHover();
    void Notify(int code, int item, int subItem);
    // The point of the notification being sent (a begin-drag's start).
    QPoint NotifyPoint() const { return m_notifyPoint; }

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    CListCtrl *m_pHandler = nullptr;
    CDialog *m_pDialog = nullptr;
    QMouseEvent *m_pCurrent = nullptr;
    QKeyEvent *m_pCurrentKey = nullptr;
    QTimer m_hoverTimer;
    QPoint m_lastPoint;
    // Begin-drag detection: armed by the list's own press on an item; a move
    // beyond the drag distance with the button down sends LVN_BEGINDRAG, and
    // the list stops tracking the selection until the button is released.
    bool m_dragArmed = false;
    bool m_dragStarted = false;
    QPoint m_pressPoint;
    int m_pressItem = -1;
    QPoint m_notifyPoint;
    Qt::KeyboardModifiers m_lastModifiers;
};
