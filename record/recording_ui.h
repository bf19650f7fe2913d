#pragma once

#include <QColor>
#include <QIcon>
#include <QRegion>
#include <QTimer>
#include <QWidget>

// Small widgets shared by the recording window and the recording preview.
namespace RecordingUi {

// The dark rounded card with a soft shadow behind the recording panel and annotation bar.
class Card : public QWidget {
public:
    explicit Card(QWidget* parent);

    // The body's pixels in the card's coordinates: what stays on the screen without a compositor,
    // where the soft shadow cannot be drawn.
    QRegion bodyOutline() const;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A 14 x 14 status dot: a red core with a pulsing halo while active, a grey core otherwise.
class PulseDot : public QWidget {
public:
    explicit PulseDot(QWidget* parent = nullptr);
    ~PulseDot() override;

    void setActive(bool on);
    bool isActive() const { return active; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QTimer pulseTimer;
    bool active = false;
    double phase = 0;
};

}

// A glyph icon in two colours: Off states in `offColour`, On states in `onColour`, Disabled
// dimmed; at ratios 1, 1.5, 2 and 3.
QIcon makeRecordingIcon(int glyphId, int pixelSize, QColor offColour, QColor onColour);
