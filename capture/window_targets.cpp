#include "capture/window_targets.h"

QList<WindowCandidate> windowTargetsIn(QRect const&)
{
    return {};
}
