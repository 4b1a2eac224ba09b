#include "common/appkit/running_applications.h"

#import <AppKit/AppKit.h>

namespace orv::appkit {

std::vector<ListedApplication> applicationsWithBundleIdentifier(const std::string& bundleId) {
    std::vector<ListedApplication> listed;
    @autoreleasepool {
        NSString* identifier = [[NSString alloc] initWithBytes:bundleId.data()
                                                        length:bundleId.size()
                                                      encoding:NSUTF8StringEncoding];
        if (identifier == nil) {
            return listed;
        }
        // A class method that asks the system afresh on every call. The `terminated`
        // property of each instance is only refreshed when the main run loop turns, so
        // the liveness of a capture target is watched through the kernel instead
        // (listen/capture/screencapturekit/process_exit_watch.h).
        for (NSRunningApplication* app in
             [NSRunningApplication runningApplicationsWithBundleIdentifier:identifier]) {
            listed.push_back({static_cast<std::int32_t>(app.processIdentifier),
                              static_cast<bool>(app.terminated)});
        }
    }
    return listed;
}

}  // namespace orv::appkit
