// The screen-capture service of Linux: consent is the PipeWire daemon accepting a
// connection; shareable content comes from the process table and the desktop; every
// stream captures the audio of its filter's applications through PipeWire, whatever
// window or display the filter names.
#pragma once

#include <memory>

#include "common/desktop/desktop_source.h"
#include "listen/capture/capture_service.h"

namespace orv::listen::pipewire {

class PipeWireCaptureService : public CaptureService {
  public:
    // `desktop` gives the windows and monitors; null for a session without one.
    explicit PipeWireCaptureService(std::shared_ptr<desktop::DesktopSource> desktop);
    ~PipeWireCaptureService() override;

    bool preflightScreenCaptureAccess() override;
    // Completes on the service's own thread.
    void getShareableContent(bool excludeDesktopWindows, bool onScreenWindowsOnly,
                             ContentHandler completion) override;
    std::shared_ptr<CaptureStream> makeStream(const ContentFilter& filter,
                                              const StreamConfiguration& configuration,
                                              std::shared_ptr<StreamDelegate> delegate) override;

  private:
    std::shared_ptr<desktop::DesktopSource> desktop_;
    // Runs content queries; one at a time, in order.
    std::shared_ptr<SerialQueue> contentQueue_;
    // Runs the start and stop work of every stream.
    std::shared_ptr<SerialQueue> streamQueue_;
};

}  // namespace orv::listen::pipewire
