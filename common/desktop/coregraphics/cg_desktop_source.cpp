#include "common/desktop/coregraphics/cg_desktop_source.h"

#include <CoreGraphics/CoreGraphics.h>

#include "common/appkit/cf_text.h"

namespace orv::desktop::coregraphics {
namespace {

Frame frameOf(CGRect rect) {
    return {rect.origin.x, rect.origin.y, rect.size.width, rect.size.height};
}

std::optional<std::int64_t> numberIn(CFDictionaryRef entry, CFStringRef key) {
    const void* value = CFDictionaryGetValue(entry, key);
    std::int64_t number = 0;
    if (value == nullptr || CFGetTypeID(value) != CFNumberGetTypeID() ||
        !CFNumberGetValue(static_cast<CFNumberRef>(value), kCFNumberSInt64Type, &number)) {
        return std::nullopt;
    }
    return number;
}

bool flagIn(CFDictionaryRef entry, CFStringRef key) {
    const void* value = CFDictionaryGetValue(entry, key);
    return value != nullptr && CFGetTypeID(value) == CFBooleanGetTypeID() &&
           CFBooleanGetValue(static_cast<CFBooleanRef>(value));
}

Window windowOf(CFDictionaryRef entry, std::int64_t desktopLevel) {
    Window window;
    window.id = static_cast<std::uint64_t>(numberIn(entry, kCGWindowNumber).value_or(0));
    if (auto pid = numberIn(entry, kCGWindowOwnerPID)) {
        window.pid = static_cast<std::int32_t>(*pid);
    }
    // The name is given only to a process with the Screen Recording consent.
    const void* name = CFDictionaryGetValue(entry, kCGWindowName);
    if (name != nullptr && CFGetTypeID(name) == CFStringGetTypeID()) {
        window.title = appkit::utf8Text(static_cast<CFStringRef>(name));
    }
    const void* bounds = CFDictionaryGetValue(entry, kCGWindowBounds);
    CGRect rect = CGRectNull;
    if (bounds != nullptr && CFGetTypeID(bounds) == CFDictionaryGetTypeID() &&
        CGRectMakeWithDictionaryRepresentation(static_cast<CFDictionaryRef>(bounds), &rect)) {
        window.frame = frameOf(rect);
    }
    window.viewable = flagIn(entry, kCGWindowIsOnscreen);
    // The window list does not tell a minimised window from one on another Space; both
    // are off screen, and neither is called hidden here.
    window.hidden = false;
    window.desktop = numberIn(entry, kCGWindowLayer) == desktopLevel;
    return window;
}

class CoreGraphicsDesktopSource : public DesktopSource {
  public:
    std::optional<std::vector<Monitor>> monitors() override {
        std::uint32_t count = 0;
        if (CGGetActiveDisplayList(0, nullptr, &count) != kCGErrorSuccess) {
            return std::nullopt;
        }
        std::vector<CGDirectDisplayID> ids(count);
        if (count > 0 && CGGetActiveDisplayList(count, ids.data(), &count) != kCGErrorSuccess) {
            return std::nullopt;
        }
        ids.resize(count);
        std::vector<Monitor> listed;
        for (CGDirectDisplayID id : ids) {
            Monitor monitor;
            monitor.id = id;
            monitor.frame = frameOf(CGDisplayBounds(id));
            monitor.primary = CGDisplayIsMain(id) != 0;
            monitor.pixelsWide = CGDisplayPixelsWide(id);
            monitor.pixelsHigh = CGDisplayPixelsHigh(id);
            listed.push_back(monitor);
        }
        return listed;
    }

    std::optional<Desktop> read() override {
        auto listed = monitors();
        if (!listed) {
            return std::nullopt;
        }
        Desktop desktop;
        desktop.monitors = std::move(*listed);
        CFArrayRef windows = CGWindowListCopyWindowInfo(kCGWindowListOptionAll, kCGNullWindowID);
        if (windows == nullptr) {
            return std::nullopt;
        }
        const std::int64_t desktopLevel = CGWindowLevelForKey(kCGDesktopWindowLevelKey);
        for (CFIndex i = 0; i < CFArrayGetCount(windows); ++i) {
            const void* entry = CFArrayGetValueAtIndex(windows, i);
            if (entry != nullptr && CFGetTypeID(entry) == CFDictionaryGetTypeID()) {
                desktop.windows.push_back(
                    windowOf(static_cast<CFDictionaryRef>(entry), desktopLevel));
            }
        }
        CFRelease(windows);
        return desktop;
    }
};

}  // namespace

std::unique_ptr<DesktopSource> makeCoreGraphicsDesktopSource() {
    return std::make_unique<CoreGraphicsDesktopSource>();
}

}  // namespace orv::desktop::coregraphics
