#include "listen/capture/screencapturekit/sample_buffer_record.h"

#include <algorithm>
#include <cstddef>
#include <vector>

namespace orv::listen::screencapturekit {
namespace {

// Fetches the buffer list: once for its size, once to fill it. A buffer list with
// several buffers (one per channel) is longer than the structure's declared size.
void readBufferList(CMSampleBufferRef sampleBuffer, AudioSampleBuffer& record) {
    std::size_t needed = 0;
    // Assumed from the documentation: with no list and no block buffer asked for, the
    // call only reports the size the list needs.
    OSStatus status = CMSampleBufferGetAudioBufferListWithRetainedBlockBuffer(
        sampleBuffer, &needed, nullptr, 0, nullptr, nullptr,
        kCMSampleBufferFlag_AudioBufferList_Assure16ByteAlignment, nullptr);
    if (status != noErr) {
        record.bufferListStatus = status;
        record.hasBlockBuffer = false;
        return;
    }
    needed = std::max(needed, sizeof(AudioBufferList));
    std::vector<std::max_align_t> room((needed + sizeof(std::max_align_t) - 1) /
                                       sizeof(std::max_align_t));
    auto* list = reinterpret_cast<AudioBufferList*>(room.data());
    CMBlockBufferRef blockBuffer = nullptr;
    status = CMSampleBufferGetAudioBufferListWithRetainedBlockBuffer(
        sampleBuffer, nullptr, list, needed, nullptr, nullptr,
        kCMSampleBufferFlag_AudioBufferList_Assure16ByteAlignment, &blockBuffer);
    record.bufferListStatus = status;
    record.hasBlockBuffer = blockBuffer != nullptr;
    if (blockBuffer != nullptr) {
        record.storage = std::shared_ptr<const void>(
            blockBuffer, [](const void* retained) { CFRelease(retained); });
    }
    if (status != noErr) {
        return;
    }
    for (UInt32 i = 0; i < list->mNumberBuffers; ++i) {
        const AudioBuffer& buffer = list->mBuffers[i];
        record.buffers.push_back({buffer.mNumberChannels, buffer.mDataByteSize,
                                  static_cast<const float*>(buffer.mData)});
    }
}

}  // namespace

AudioSampleBuffer sampleBufferRecord(CMSampleBufferRef sampleBuffer) {
    AudioSampleBuffer record;
    record.dataReady = CMSampleBufferDataIsReady(sampleBuffer);
    CMFormatDescriptionRef format = CMSampleBufferGetFormatDescription(sampleBuffer);
    record.hasFormatDescription = format != nullptr;
    const AudioStreamBasicDescription* description =
        format ? CMAudioFormatDescriptionGetStreamBasicDescription(format) : nullptr;
    record.hasStreamDescription = description != nullptr;
    if (description != nullptr) {
        record.sampleRate = description->mSampleRate;
        record.formatID = description->mFormatID;
        record.formatFlags = description->mFormatFlags;
        record.channelsPerFrame = description->mChannelsPerFrame;
        record.bitsPerChannel = description->mBitsPerChannel;
    }
    record.frameCount = static_cast<std::int64_t>(CMSampleBufferGetNumSamples(sampleBuffer));
    readBufferList(sampleBuffer, record);
    return record;
}

}  // namespace orv::listen::screencapturekit
