#include "app/kv_toast.h"

#include <QLabel>
#include <QPointer>
#include <QTimer>

void KvToast::show(QString const& text, bool warning, QRect const& anchor)
{
    if (text.isEmpty())
        return;
    static QPointer<QLabel> current;
    if (current)
        current->deleteLater();
    auto* label = new QLabel(text);
    label->setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus);
    label->setAttribute(Qt::WA_DeleteOnClose);
    label->setAttribute(Qt::WA_ShowWithoutActivating);
    label->setTextFormat(Qt::PlainText);
    label->setObjectName(warning ? QStringLiteral("kvToastWarning") : QStringLiteral("kvToast"));
    label->adjustSize();
    if (anchor.isValid())
        label->move(anchor.center().x() - label->width() / 2, anchor.bottom() + 12);
    label->show();
    current = label;
    QTimer::singleShot(3600, label, &QWidget::close);
}
