#pragma once

// Recording benchmarks record this: a full-screen window of moving bars and text, run by the
// benchmark program in a second role (a child process) so that painting it costs nobody measured.

#include <QApplication>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <QWidget>

namespace bench {

// Paints the moving content until killed; the program's entry for its second role.
inline int animateScreen(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QWidget canvas;
    canvas.setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint);
    canvas.setGeometry(QGuiApplication::primaryScreen()->geometry());
    int frame = 0;
    struct Painter : QWidget {
        int* frame;
        void paintEvent(QPaintEvent*) override
        {
            QPainter p(this);
            const int f = *frame;
            p.fillRect(rect(), QColor::fromHsv((f * 2) % 360, 60, 60));
            for (int i = 0; i < 24; ++i) {
                const int x = (f * (4 + i) + i * 137) % width();
                p.fillRect(QRect(x, i * height() / 24, 160, height() / 30), QColor::fromHsv((i * 15 + f) % 360, 200, 230));
            }
            p.setPen(Qt::white);
            QFont font = p.font();
            font.setPixelSize(28);
            p.setFont(font);
            for (int line = 0; line < 30; ++line)
                p.drawText(40 + (f * 3 + line * 50) % 400, 40 + line * 34, QStringLiteral("Kavelo recording benchmark frame %1 line %2").arg(f).arg(line));
        }
    } painter;
    painter.frame = &frame;
    painter.setParent(&canvas);
    painter.setGeometry(canvas.rect());
    canvas.show();
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer, &QTimer::timeout, &painter, [&] {
        ++frame;
        painter.update();
    });
    timer.start(16);
    return app.exec();
}

}
