#include <CoreGraphics/CoreGraphics.h>
#import <ScreenCaptureKit/ScreenCaptureKit.h>

#include <algorithm>
#include <mutex>
#include <utility>

#include "listen/capture/screencapturekit/platform_error.h"
#include "listen/capture/screencapturekit/sck_stream.h"
#include "listen/capture/screencapturekit/screencapturekit_backend.h"

namespace orv::listen::screencapturekit {
namespace {

Rect rectOf(CGRect frame) {
    return {frame.origin.x, frame.origin.y, frame.size.width, frame.size.height};
}

ShareableApplication applicationRecord(SCRunningApplication* application) {
    return {textOf(application.bundleIdentifier), static_cast<std::int32_t>(application.processID)};
}

ShareableContent contentRecord(SCShareableContent* content) {
    ShareableContent record;
    for (SCRunningApplication* application in content.applications) {
        record.applications.push_back(applicationRecord(application));
    }
    for (SCWindow* window in content.windows) {
        ShareableWindow entry;
        entry.windowID = window.windowID;
        if (window.owningApplication != nil) {
            entry.owningApplication = applicationRecord(window.owningApplication);
        }
        if (window.title != nil) {
            entry.title = textOf(window.title);
        }
        entry.frame = rectOf(window.frame);
        entry.isOnScreen = window.onScreen;
        record.windows.push_back(std::move(entry));
    }
    for (SCDisplay* display in content.displays) {
        record.displays.push_back({display.displayID, rectOf(display.frame)});
    }
    return record;
}

// The framework builds filters from its own objects, not from the records the portable
// code chose among; the latest snapshot gives the objects back by identifier.
class LatestContent {
  public:
    void keep(SCShareableContent* content) {
        std::lock_guard<std::mutex> guard(lock_);
        content_ = content;
    }
    SCShareableContent* get() {
        std::lock_guard<std::mutex> guard(lock_);
        return content_;
    }

  private:
    std::mutex lock_;
    SCShareableContent* content_ = nil;
};

SCWindow* findWindow(SCShareableContent* content, std::uint64_t windowID) {
    for (SCWindow* window in content.windows) {
        if (window.windowID == windowID) {
            return window;
        }
    }
    return nil;
}

SCDisplay* findDisplay(SCShareableContent* content, std::uint32_t displayID) {
    for (SCDisplay* display in content.displays) {
        if (display.displayID == displayID) {
            return display;
        }
    }
    return nil;
}

SCRunningApplication* findApplication(SCShareableContent* content,
                                      const ShareableApplication& wanted) {
    for (SCRunningApplication* application in content.applications) {
        if (application.processID == wanted.processID &&
            textOf(application.bundleIdentifier) == wanted.bundleIdentifier) {
            return application;
        }
    }
    return nil;
}

// Nil when an object the filter names is not in the latest snapshot.
SCContentFilter* filterFor(SCShareableContent* content, const ContentFilter& filter) {
    if (filter.kind == ContentFilter::Kind::window) {
        SCWindow* window = findWindow(content, filter.window.windowID);
        return window ? [[SCContentFilter alloc] initWithDesktopIndependentWindow:window] : nil;
    }
    SCDisplay* display = findDisplay(content, filter.display.displayID);
    if (display == nil) {
        return nil;
    }
    NSMutableArray<SCRunningApplication*>* applications = [NSMutableArray array];
    for (const ShareableApplication& wanted : filter.includedApplications) {
        SCRunningApplication* application = findApplication(content, wanted);
        if (application == nil) {
            return nil;
        }
        [applications addObject:application];
    }
    NSMutableArray<SCWindow*>* excepted = [NSMutableArray array];
    for (const ShareableWindow& wanted : filter.exceptedWindows) {
        SCWindow* window = findWindow(content, wanted.windowID);
        if (window == nil) {
            return nil;
        }
        [excepted addObject:window];
    }
    return [[SCContentFilter alloc] initWithDisplay:display
                              includingApplications:applications
                                   exceptingWindows:excepted];
}

SCStreamConfiguration* configurationFor(const StreamConfiguration& configuration) {
    SCStreamConfiguration* made = [[SCStreamConfiguration alloc] init];
    made.capturesAudio = configuration.capturesAudio;
    made.excludesCurrentProcessAudio = configuration.excludesCurrentProcessAudio;
    // Assumed NSInteger, as the header declares the audio properties (not confirmed from
    // the documentation pages).
    made.sampleRate = static_cast<NSInteger>(configuration.sampleRate);
    made.channelCount = static_cast<NSInteger>(configuration.channelCount);
    made.width = static_cast<size_t>(std::max<std::int64_t>(0, configuration.width));
    made.height = static_cast<size_t>(std::max<std::int64_t>(0, configuration.height));
    made.minimumFrameInterval = CMTimeMake(configuration.minimumFrameIntervalValue,
                                           configuration.minimumFrameIntervalTimescale);
    made.queueDepth = static_cast<NSInteger>(configuration.queueDepth);
    return made;
}

class ScreenCaptureKitService : public CaptureService {
  public:
    bool preflightScreenCaptureAccess() override { return CGPreflightScreenCaptureAccess(); }

    void getShareableContent(bool excludeDesktopWindows, bool onScreenWindowsOnly,
                             ContentHandler completion) override {
        std::shared_ptr<LatestContent> latest = latest_;
        [SCShareableContent
            getShareableContentExcludingDesktopWindows:excludeDesktopWindows
                                   onScreenWindowsOnly:onScreenWindowsOnly
                                     completionHandler:^(SCShareableContent* content,
                                                         NSError* error) {
                                       std::optional<ShareableContent> record;
                                       if (content != nil) {
                                           latest->keep(content);
                                           record = contentRecord(content);
                                       }
                                       std::optional<PlatformError> failure;
                                       if (error != nil) {
                                           failure = platformError(error);
                                       }
                                       completion(std::move(record), std::move(failure));
                                     }];
    }

    std::shared_ptr<CaptureStream> makeStream(const ContentFilter& filter,
                                              const StreamConfiguration& configuration,
                                              std::shared_ptr<StreamDelegate> delegate) override {
        SCShareableContent* content = latest_->get();
        SCContentFilter* contentFilter = content ? filterFor(content, filter) : nil;
        if (contentFilter == nil) {
            return nullptr;
        }
        return makeScreenCaptureKitStream(contentFilter, configurationFor(configuration),
                                          std::move(delegate));
    }

  private:
    std::shared_ptr<LatestContent> latest_ = std::make_shared<LatestContent>();
};

}  // namespace

std::shared_ptr<CaptureService> makeScreenCaptureKitService() {
    return std::make_shared<ScreenCaptureKitService>();
}

}  // namespace orv::listen::screencapturekit
