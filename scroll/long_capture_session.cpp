#include "app/kavelo_application.h"

void KaveloApplication::takeLong() { }
