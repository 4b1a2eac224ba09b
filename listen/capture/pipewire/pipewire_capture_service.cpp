#include "listen/capture/pipewire/pipewire_capture_service.h"

#include "common/serial_queue.h"
#include "listen/capture/pipewire/pipewire_capture_stream.h"
#include "listen/capture/pipewire/pipewire_runtime.h"
#include "listen/capture/procfs/shareable_content.h"
#include "listen/io/output.h"

namespace orv::listen::pipewire {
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
    procfs::answerContentQuery(*contentQueue_, desktop_, excludeDesktopWindows, onScreenWindowsOnly,
                               std::move(completion));
}

std::shared_ptr<CaptureStream> PipeWireCaptureService::makeStream(
    const ContentFilter& filter, const StreamConfiguration& configuration,
    std::shared_ptr<StreamDelegate> delegate) {
    CaptureNodeSettings settings;
    settings.targets.processIds = procfs::filterProcesses(filter);
    settings.targets.excludeSelf = configuration.excludesCurrentProcessAudio;
    settings.preferredRate = configuration.sampleRate;
    return std::make_shared<PipeWireCaptureStream>(streamQueue_, std::move(settings),
                                                   std::move(delegate));
}

}  // namespace orv::listen::pipewire
