// Presses buttons of modal dialogs that the code under test opens itself.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <functional>

// Runs act on the first modal dialog for which accept is true, once it is up
// (polled every 10 ms); shown is set then.  The polling timer is returned:
// delete it when no such dialog came.
inline QTimer *WhenModalShown(std::function<bool(QWidget *)> accept, std::function<void(QWidget *)> act,
                              bool &shown)
{
    auto *timer = new QTimer();
    QObject::connect(timer, &QTimer::timeout, [timer, accept, act, &shown] {
        QWidget *modal = QApplication::activeModalWidget();
        if (!modal || !accept(modal))
            return;
        timer->stop();
        timer->deleteLater();
        shown = true;
        act(modal);
    });
    timer->start(10);
    return timer;
}

// Clicks the control id of a dialog (its button ids are its object names).
inline void ClickControl(QWidget *dialog, int id)
{
    if (auto *button = dialog->findChild<QAbstractButton *>(QString::number(id)))
        button->click();
}

// Presses button of the modal dialog captioned caption once it is up.
inline void PressWhenShown(const QString &caption, int button, bool &shown)
{
    WhenModalShown([caption](QWidget *modal) { return modal->windowTitle() == caption; },
                   [button](QWidget *modal) { ClickControl(modal, button); }, shown);
}
