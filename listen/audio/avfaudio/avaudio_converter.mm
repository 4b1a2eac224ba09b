#include "listen/audio/avfaudio/avaudio_converter.h"

#import <AVFAudio/AVFAudio.h>

#include <cstring>
#include <limits>

namespace orv::listen {
namespace avfaudio {
namespace {

// The converter's quality on its 0-127 scale: 96, the framework's high level.
constexpr NSInteger RATE_CONVERTER_QUALITY = AVAudioQualityHigh;

class AvAudioConverter final : public StreamingConverter {
  public:
    AvAudioConverter(AVAudioConverter* converter, AVAudioFormat* input, AVAudioFormat* output)
        : converter_(converter), input_(input), output_(output) {}

    ConversionResult process(std::span<const float> input, std::size_t capacity) override {
        ConversionResult result;
        constexpr std::size_t MOST_FRAMES = std::numeric_limits<AVAudioFrameCount>::max();
        if (input.size() > MOST_FRAMES || capacity > MOST_FRAMES) {
            result.failed = true;
            return result;
        }
        @autoreleasepool {
            AVAudioPCMBuffer* source = [[AVAudioPCMBuffer alloc]
                initWithPCMFormat:input_
                    frameCapacity:static_cast<AVAudioFrameCount>(input.size())];
            AVAudioPCMBuffer* converted = [[AVAudioPCMBuffer alloc]
                initWithPCMFormat:output_
                    frameCapacity:static_cast<AVAudioFrameCount>(capacity)];
            if (source == nil || converted == nil || source.floatChannelData == nullptr) {
                result.failed = true;
                return result;
            }
            source.frameLength = static_cast<AVAudioFrameCount>(input.size());
            std::memcpy(source.floatChannelData[0], input.data(), input.size_bytes());

            // The buffer is handed over once per call; later requests within the call
            // get "no data now", never the end of the stream, so the converter keeps
            // its state for the next buffer.
            __block bool handedOver = false;
            NSError* error = nil;
            AVAudioConverterOutputStatus status = [converter_
                   convertToBuffer:converted
                             error:&error
                withInputFromBlock:^AVAudioBuffer*(AVAudioPacketCount packetsWanted,
                                                   AVAudioConverterInputStatus* inputStatus) {
                  if (handedOver) {
                      *inputStatus = AVAudioConverterInputStatus_NoDataNow;
                      return nil;
                  }
                  handedOver = true;
                  *inputStatus = AVAudioConverterInputStatus_HaveData;
                  return source;
                }];
            if (error != nil) {
                result.failed = true;
                const char* description = error.localizedDescription.UTF8String;
                result.errorDescription = description ? description : "";
                return result;
            }
            if (status == AVAudioConverterOutputStatus_EndOfStream ||
                status == AVAudioConverterOutputStatus_Error) {
                result.failed = true;
                return result;
            }
            const AVAudioFrameCount produced = converted.frameLength;
            if (produced > 0 && converted.int16ChannelData != nullptr) {
                const std::int16_t* samples = converted.int16ChannelData[0];
                result.samples.assign(samples, samples + produced);
            }
        }
        return result;
    }

  private:
    AVAudioConverter* converter_;
    AVAudioFormat* input_;
    AVAudioFormat* output_;
};

}  // namespace

std::unique_ptr<StreamingConverter> makeAvAudioConverter(double sourceRate, double targetRate) {
    AVAudioFormat* input = [[AVAudioFormat alloc] initWithCommonFormat:AVAudioPCMFormatFloat32
                                                            sampleRate:sourceRate
                                                              channels:1
                                                           interleaved:NO];
    AVAudioFormat* output = [[AVAudioFormat alloc] initWithCommonFormat:AVAudioPCMFormatInt16
                                                             sampleRate:targetRate
                                                               channels:1
                                                            interleaved:YES];
    if (input == nil || output == nil) {
        return nullptr;
    }
    AVAudioConverter* converter = [[AVAudioConverter alloc] initFromFormat:input toFormat:output];
    if (converter == nil) {
        return nullptr;
    }
    converter.sampleRateConverterQuality = RATE_CONVERTER_QUALITY;
    return std::make_unique<AvAudioConverter>(converter, input, output);
}

}  // namespace avfaudio

const char* defaultConverterName() {
    return "AVAudioConverter";
}

ConverterFactory defaultConverterFactory() {
    return avfaudio::makeAvAudioConverter;
}

}  // namespace orv::listen
