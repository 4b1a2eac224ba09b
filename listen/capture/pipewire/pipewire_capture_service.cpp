#include "listen/capture/pipewire/pipewire_capture_service.h"

#include "common/serial_queue.h"
#include "listen/capture/pipewire/pipewire_capture_stream.h"
#include "listen/capture/pipewire/pipewire_runtime.h"
#include "listen/capture/pipewire/shareable_content.h"
#include "listen/io/output.h"

namespace orv::listen::pipewire {
namespace {

// The processes whose audio a filter asks for: the window's owner, or the display's
// included applications.
std::vector<std::int32_t> targetProcesses(const ContentFilter& filter) {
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

}  // namespace

PipeWireCaptureService::PipeWireCaptureService(std::shared_ptr<desktop::DesktopSource> desktop)
    : desktop_(std::move(desktop)),
      contentQueue_(std::make_shared<SerialQueue>("orv.listen.pipewire.content",
                                                  logTaskFailuresOf("the content queue"))),
      streamQueue_(std::make_shared<SerialQueue>("orv.listen.pipewire.streams",
                                                 logTaskFailuresOf("the stream queue"))) {
    ensurePipeWire();
}

PipeWireCaptureService::~PipeWireCaptureService() = default;

bool PipeWireCaptureService::preflightScreenCaptureAccess() {
    return daemonAcceptsConnection();
}

void PipeWireCaptureService::getShareableContent(bool excludeDesktopWindows,
                                                 bool onScreenWindowsOnly,
                                                 ContentHandler completion) {
    contentQueue_->async([desktop = desktop_, excludeDesktopWindows, onScreenWindowsOnly,
                          completion = std::move(completion)] {
        completion(readShareableContent(desktop.get(), excludeDesktopWindows, onScreenWindowsOnly),
                   std::nullopt);
    });
}

std::shared_ptr<CaptureStream> PipeWireCaptureService::makeStream(
    const ContentFilter& filter, const StreamConfiguration& configuration,
    std::shared_ptr<StreamDelegate> delegate) {
    CaptureNodeSettings settings;
    settings.targets.processIds = targetProcesses(filter);
    settings.targets.excludeSelf = configuration.excludesCurrentProcessAudio;
    settings.preferredRate = configuration.sampleRate;
    return std::make_shared<PipeWireCaptureStream>(streamQueue_, std::move(settings),
                                                   std::move(delegate));
}

}  // namespace orv::listen::pipewire
