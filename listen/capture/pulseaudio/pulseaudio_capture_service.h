// The screen-capture service over a PulseAudio server (systems without PipeWire):
// consent is the server accepting a connection; shareable content comes from the process
// table and the desktop, as with PipeWire; every stream captures the audio of its
// filter's applications through PulseAudio, whatever window or display the filter names.
#pragma once

#include <memory>

#include "common/desktop/desktop_source.h"
#include "listen/capture/capture_service.h"

namespace orv::listen::pulseaudio {

class PulseAudioCaptureService : public CaptureService {
  public:
    // `desktop` gives the windows and monitors; null for a session without one.
    explicit PulseAudioCaptureService(std::shared_ptr<desktop::DesktopSource> desktop);
    ~PulseAudioCaptureService() override;

    bool preflightScreenCaptureAccess() override;
    // Completes on the service's own thread.
    void getShareableContent(bool excludeDesktopWindows, bool onScreenWindowsOnly,
                             ContentHandler completion) override;
    std::shared_ptr<CaptureStream> makeStream(const ContentFilter& filter,
                                              const StreamConfiguration& configuration,
                                              std::shared_ptr<StreamDelegate> delegate) override;

  private:
    std::shared_ptr<desktop::DesktopSource> desktop_;
    std::shared_ptr<SerialQueue> contentQueue_;  // content queries, one at a time
    std::shared_ptr<SerialQueue> streamQueue_;   // the start and stop work of every stream
};

}  // namespace orv::listen::pulseaudio
