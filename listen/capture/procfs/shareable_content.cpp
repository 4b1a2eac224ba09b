#include "listen/capture/procfs/shareable_content.h"

#include "common/serial_queue.h"

namespace orv::listen::procfs {

ShareableContent composeShareableContent(const std::vector<ProcessInfo>& processes,
                                         const std::optional<desktop::Desktop>& desktop,
                                         bool excludeDesktopWindows, bool onScreenWindowsOnly) {
    ShareableContent content;
    for (const auto& application : applicationsIn(processes)) {
        content.applications.push_back(
            ShareableApplication{application.applicationId, application.processID});
    }
    if (!desktop) {
        content.displays.push_back(ShareableDisplay{SESSION_DISPLAY_ID, Rect{0, 0, 0, 0}});
        return content;
    }
    for (const auto& window : desktop->windows) {
        const bool onScreen = window.viewable && !window.hidden;
        if ((excludeDesktopWindows && window.desktop) || (onScreenWindowsOnly && !onScreen)) {
            continue;
        }
        ShareableWindow shared;
        shared.windowID = window.id;
        if (window.pid) {
            if (auto owner = applicationOf(*window.pid, processes)) {
                shared.owningApplication =
                    ShareableApplication{owner->applicationId, owner->processID};
            }
        }
        shared.title = window.title;
        shared.frame =
            Rect{window.frame.x, window.frame.y, window.frame.width, window.frame.height};
        shared.isOnScreen = onScreen;
        content.windows.push_back(std::move(shared));
    }
    for (const auto& monitor : desktop->monitors) {
        content.displays.push_back(ShareableDisplay{
            monitor.id,
            Rect{monitor.frame.x, monitor.frame.y, monitor.frame.width, monitor.frame.height}});
    }
    return content;
}

std::vector<std::int32_t> filterProcesses(const ContentFilter& filter) {
    std::vector<std::int32_t> pids;
    if (filter.kind == ContentFilter::Kind::window) {
        if (filter.window.owningApplication) {
            pids.push_back(filter.window.owningApplication->processID);
        }
    } else {
        for (const auto& application : filter.includedApplications) {
            pids.push_back(application.processID);
        }
    }
    return pids;
}

ShareableContent readShareableContent(desktop::DesktopSource* source, bool excludeDesktopWindows,
                                      bool onScreenWindowsOnly) {
    return composeShareableContent(listProcesses(), source ? source->read() : std::nullopt,
                                   excludeDesktopWindows, onScreenWindowsOnly);
}

void answerContentQuery(SerialQueue& queue, std::shared_ptr<desktop::DesktopSource> desktop,
                        bool excludeDesktopWindows, bool onScreenWindowsOnly,
                        CaptureService::ContentHandler completion) {
    queue.async([desktop = std::move(desktop), excludeDesktopWindows, onScreenWindowsOnly,
                 completion = std::move(completion)] {
        completion(readShareableContent(desktop.get(), excludeDesktopWindows, onScreenWindowsOnly),
                   std::nullopt);
    });
}

}  // namespace orv::listen::procfs
