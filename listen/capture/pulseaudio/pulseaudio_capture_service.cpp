#include "listen/capture/pulseaudio/pulseaudio_capture_service.h"

#include <pulse/sample.h>

#include "common/serial_queue.h"
#include "listen/capture/procfs/shareable_content.h"
#include "listen/capture/pulseaudio/pulseaudio_capture_stream.h"
#include "listen/capture/pulseaudio/pulseaudio_runtime.h"
#include "listen/io/output.h"

namespace orv::listen::pulseaudio {

PulseAudioCaptureService::PulseAudioCaptureService(std::shared_ptr<desktop::DesktopSource> desktop)
    : desktop_(std::move(desktop)),
      contentQueue_(std::make_shared<SerialQueue>("orv.listen.pulseaudio.content",
                                                  logTaskFailuresOf("the content queue"))),
      streamQueue_(std::make_shared<SerialQueue>("orv.listen.pulseaudio.streams",
                                                 logTaskFailuresOf("the stream queue"))) {}

PulseAudioCaptureService::~PulseAudioCaptureService() = default;

bool PulseAudioCaptureService::preflightScreenCaptureAccess() {
    return serverAcceptsConnection();
}

void PulseAudioCaptureService::getShareableContent(bool excludeDesktopWindows,
                                                   bool onScreenWindowsOnly,
                                                   ContentHandler completion) {
    procfs::answerContentQuery(*contentQueue_, desktop_, excludeDesktopWindows, onScreenWindowsOnly,
                               std::move(completion));
}

std::shared_ptr<CaptureStream> PulseAudioCaptureService::makeStream(
    const ContentFilter& filter, const StreamConfiguration& configuration,
    std::shared_ptr<StreamDelegate> delegate) {
    RecordSettings settings;
    settings.processIds = procfs::filterProcesses(filter);
    settings.excludeSelf = configuration.excludesCurrentProcessAudio;
    if (configuration.sampleRate > 0 && configuration.sampleRate <= PA_RATE_MAX) {
        settings.rate = static_cast<std::uint32_t>(configuration.sampleRate);
    }
    return std::make_shared<PulseAudioCaptureStream>(streamQueue_, std::move(settings),
                                                     std::move(delegate));
}

}  // namespace orv::listen::pulseaudio
