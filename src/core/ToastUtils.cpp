#include "core/ToastUtils.h"

#include "core/Overlay.h"

namespace {
Overlay* g_overlay = nullptr;
}

void ToastUtils::setOverlay(Overlay* overlay) {
    g_overlay = overlay;
}

Overlay* ToastUtils::overlay() {
    return g_overlay;
}

void ToastUtils::showToast(const QString& text) {
    // Without an overlay (headless runs, before the window exists) there is nowhere to show it.
    if (text.isEmpty() || !g_overlay)
        return;
    g_overlay->showToast(text);
}
