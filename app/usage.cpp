#include "app/usage.h"

#include <QRegularExpression>

Usage& Usage::instance()
{
    static Usage usage;
    return usage;
}

bool Usage::valid(QString const& name)
{
    static const QRegularExpression pattern(QStringLiteral("^[a-z][a-z0-9_]{0,23}$"));
    return pattern.match(name).hasMatch();
}

// Reports are not sent until the service exists.
void Usage::track(QString const&, QString const&, int) { }

void Usage::startSession() { }
