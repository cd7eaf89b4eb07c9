// The default error report: one modal box at a time, later errors added to the box that is up.
#include "platform/ErrorReport.h"

#include "platform/Application.h"

#include <QApplication>
#include <QMessageBox>

QPointer<QMessageBox> ErrorReport::box_;
QStringList ErrorReport::lines_;
QSet<QString> ErrorReport::reported_;

void ErrorReport::post(const std::string& text)
{
    const QString line = QString::fromLocal8Bit(text.data(), static_cast<qsizetype>(text.size()));
    // A box shown from inside a timer's slot would stop that timer until it closes.
    QMetaObject::invokeMethod(
        qApp, [line] { show(line); }, Qt::QueuedConnection);
}

void ErrorReport::show(const QString& text)
{
    // A clip that keeps failing is reported once, not on every round of the show: a box
    // that comes back each time it is confirmed would never leave an unattended screen.
    if (reported_.contains(text)) return;
    reported_.insert(text);
    if (box_) {
        // A box is up (its modal loop is running further down this stack): add the new
        // failure to it instead of stacking boxes.
        lines_.append(text);
        box_->setText(lines_.join(QLatin1Char('\n')));
        return;
    }
    lines_ = QStringList{text};
    QMessageBox box(QMessageBox::Critical, QString::fromStdString(Application::title()), text, QMessageBox::Ok,
                    Application::mainWindow());
    box_ = &box;
    box.exec();
    lines_.clear();
}
