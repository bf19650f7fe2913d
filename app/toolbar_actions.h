/*
 * Bundles callbacks without arguments or results, so code that triggers a command needs no
 * knowledge of what carries it out.
 */
#pragma once

#include <functional>

// The toolbar's action callbacks, filled by the application object.
struct ToolbarActions {
    // Each member starts empty, and calling an empty std::function throws std::bad_function_call,
    // so test it first.
    std::function<void()> onRegionCapture;
    std::function<void()> onFullScreenCapture;
    std::function<void()> onWindowCapture;
    std::function<void()> onScrollingCapture;
    std::function<void()> onScreenRecording;
    std::function<void()> onOpenHistory;
    std::function<void()> onOpenSettings;
    std::function<void()> onCopyLatest;
    std::function<void()> onSaveLatest;
    std::function<void()> onHideToTray;
    std::function<void()> onQuit;
    std::function<void()> onCheckUpdates;
    std::function<void()> onOpenImage;
    std::function<void()> onPasteImage;
    std::function<void()> onRestorePins;
};
