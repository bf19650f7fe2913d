#pragma once

// Where this build put the programs the tests start, and where its sources are. Only
// build_paths.cpp knows them, so every other test object is the same in any checkout.
#include <QString>

QString kaveloProgram();
QString kaveloSourceDir();
QString fixtureWindowProgram();
QByteArray slowWritesLibrary();
QString stalledFsProgram();
