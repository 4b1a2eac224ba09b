#include "listen/capture/capture_target.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "common/unicode.h"

namespace orv::listen {
namespace {

// The rectangle with its width and height made non-negative, origin moved accordingly.
Rect standardized(const Rect& r) {
    Rect s = r;
    if (s.width < 0) {
        s.x += s.width;
        s.width = -s.width;
    }
    if (s.height < 0) {
        s.y += s.height;
        s.height = -s.height;
    }
    return s;
}

double area(const Rect& r) {
    Rect s = standardized(r);
    return s.width * s.height;
}

bool contains(const Rect& r, double px, double py) {
    Rect s = standardized(r);
    return s.x <= px && px < s.x + s.width && s.y <= py && py < s.y + s.height;
}

// `wantedForm` is the requested identifier's canonical form, computed once per
// selection: the identifier comes from the host and may be long.
bool ownedBy(const ShareableWindow& window, const std::string& wantedForm) {
    return window.owningApplication &&
           canonicalForm(window.owningApplication->bundleIdentifier) == wantedForm;
}

}  // namespace

std::optional<ShareableDisplay> displayFor(const ShareableWindow* window,
                                           const ShareableContent& content) {
    if (window == nullptr) {
        return std::nullopt;
    }
    Rect frame = standardized(window->frame);
    if (!(frame.width > 0) || !(frame.height > 0)) {
        return std::nullopt;
    }
    double midX = frame.x + frame.width / 2;
    double midY = frame.y + frame.height / 2;
    for (const auto& display : content.displays) {
        if (contains(display.frame, midX, midY)) {
            return display;
        }
    }
    return std::nullopt;
}

TargetSelection selectCaptureTarget(const std::string& bundleId,
                                    const std::optional<std::string>& windowTitleHint,
                                    const ShareableContent& content) {
    const std::string wantedForm = canonicalForm(bundleId);
    auto app = std::find_if(content.applications.begin(), content.applications.end(),
                            [&](const ShareableApplication& a) {
                                return canonicalForm(a.bundleIdentifier) == wantedForm;
                            });
    if (app == content.applications.end()) {
        return TargetFailure{"APP_NOT_RUNNING", bundleId};
    }

    CaptureTarget target;
    target.application = *app;

    // Untitled windows count as owned but are never captured alone nor decide the display.
    std::vector<const ShareableWindow*> candidates;
    for (const auto& window : content.windows) {
        if (!ownedBy(window, wantedForm)) {
            continue;
        }
        ++target.ownedWindowCount;
        if (window.title && !window.title->empty()) {
            candidates.push_back(&window);
        }
    }
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const ShareableWindow* a, const ShareableWindow* b) {
                         if (a->isOnScreen != b->isOnScreen) {
                             return a->isOnScreen;
                         }
                         return area(a->frame) > area(b->frame);
                     });

    if (windowTitleHint && !windowTitleHint->empty()) {
        for (const ShareableWindow* window : candidates) {
            if (containsIgnoringCase(*window->title, *windowTitleHint)) {
                target.kind = CaptureTarget::Kind::window;
                target.window = *window;
                target.description = "window '" + *window->title + "'";
                return target;
            }
        }
    }

    std::optional<ShareableDisplay> display =
        displayFor(candidates.empty() ? nullptr : candidates.front(), content);
    if (!display) {
        if (content.displays.empty()) {
            return TargetFailure{"NO_DISPLAY", std::nullopt};
        }
        display = content.displays.front();
    }
    target.kind = CaptureTarget::Kind::display;
    target.display = *display;
    target.description = "display " + std::to_string(display->displayID) + " including " + bundleId;
    return target;
}

}  // namespace orv::listen
