#pragma once

#include <QPointer>
#include <QRect>
#include <QSize>
#include <QString>
#include <QWidget>

class QTimer;

// Where a toast of the given size goes inside the available area: centred under the anchor (over
// it when it would reach the area's bottom 8 px), or 48 px below the area's top without a valid
// anchor, and always at least 8 px inside the area.
QPoint toastPosition(QSize const& size, QRect const& anchor, QRect const& area);
// The toast's fixed size for a text box measured at most 388 px wide (382 beside a warning stripe).
QSize toastSize(QSizeF const& textBox, bool warning);
// The size of the text wrapped at maxWidth; a word wider than that (a long path) breaks anywhere
// instead of being cut.
QSizeF toastTextBox(QString const& text, QFont const& font, qreal maxWidth);

// The program's single transient notification: a small dark card that takes no focus, lets
// clicks through, stays 3.6 s, fades out in 320 ms and deletes itself.
class KvToast : public QWidget {
    Q_OBJECT

public:
    static constexpr int lifetimeMs = 3600;
    static constexpr int fadeMs = 320;

    KvToast(QString const& text, bool warning);
    ~KvToast() override;

    // Replaces the visible toast; an empty text shows nothing and keeps the current one.
    // The anchor is in global coordinates, or a null rectangle when there is none.
    static void show(QString const& text, bool warning, QRect const& anchor);
    using QWidget::show;
    static void placeNear(QWidget* widget, QRect const& anchor);
    // The toast currently shown, or null.
    static KvToast* current() { return instance_; }

    void fadeOut();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    static QPointer<KvToast> instance_;

    QString text;
    bool warning = false;
    QTimer* lifeTimer = nullptr;
};
