#pragma once

#include <QRect>
#include <QString>

// The program's single transient notification; a new toast replaces the visible one.
class KvToast {
public:
    static void show(QString const& text, bool warning, QRect const& anchor);
};
