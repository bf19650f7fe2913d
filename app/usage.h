#pragma once

#include <QString>

// Fire-and-forget usage reports.
class Usage {
public:
    static Usage& instance();
    static bool valid(QString const& name);

    void track(QString const& event, QString const& kind, int hits);
    void startSession();
};
