#include "app/kavelo_application.h"

void KaveloApplication::takeWindow() { }
