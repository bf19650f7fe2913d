/*
 * Holds one replaceable factory, consulted afresh at each stream creation.
 */
#include "record/screen_stream.h"

#include "record/x11_screen_stream.h"

namespace {

std::function<ScreenStream*(QObject*)>& streamFactory()
{
    // Built on first use, so even calls during static initialisation find it constructed.
    static std::function<ScreenStream*(QObject*)> factory;
    return factory;
}

}

ScreenStream* createScreenStream(QObject* parent)
{
    return streamFactory() ? streamFactory()(parent) : new X11ScreenStream(parent);
}

void setScreenStreamFactory(std::function<ScreenStream*(QObject*)> factory)
{
    // Affects later creations only; existing streams stay.
    streamFactory() = std::move(factory);
}
