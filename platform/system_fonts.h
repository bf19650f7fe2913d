#pragma once

#include <QByteArray>
#include <QString>

// Reads the system's font configuration and caches, which the program's first text otherwise waits for.
void loadSystemFontConfiguration();

// The family the system prefers for sans-serif text in LANGUAGE (a tag such as "zh-cn"), when that
// family has every character of SAMPLE; empty otherwise.
QString preferredSansFamilyCovering(QByteArray const& language, QString const& sample);
