#include "tools/inspector/stream_validator.h"

#include <string>

namespace orv::inspect {

namespace {

StreamError at(const Record& record, std::string message) {
    return StreamError{record.offset, std::move(message)};
}

}  // namespace

std::optional<StreamError> StreamValidator::check(const Record& record) {
    if (record.kind == Record::Kind::json) {
        return checkObject(record);
    }
    if (shortFrameAt_) {
        return at(record, "frame after the short frame at offset " +
                              std::to_string(*shortFrameAt_) +
                              ": only the last frame of a capture is shorter than " +
                              std::to_string(FULL_FRAME_BYTES) + " bytes");
    }
    if (record.payload.size() < FULL_FRAME_BYTES) {
        shortFrameAt_ = record.offset;
    }
    return std::nullopt;
}

std::optional<StreamError> StreamValidator::checkObject(const Record& record) {
    const Json& object = record.object;
    const bool isEvent = object.contains("evt");
    const bool isReply = object.contains("ok");
    if (isEvent == isReply) {
        return at(record, isEvent
                              ? "a JSON line is a reply (\"ok\") or an event (\"evt\"), not both"
                              : "a JSON line is a reply (\"ok\") or an event (\"evt\")");
    }
    if (isReply) {
        if (!object["ok"].is_boolean()) {
            return at(record, "\"ok\" is a boolean");
        }
        if (!object["ok"].get<bool>() && !stringField(object, "error")) {
            return at(record, "a failure reply carries an \"error\" string");
        }
        return std::nullopt;
    }
    auto evt = stringField(object, "evt");
    if (evt == "speechStart" || evt == "speechEnd") {
        return checkSpeechEvent(record, *evt == "speechStart");
    }
    if (evt == "streamStopped") {
        if (!stringField(object, "error")) {
            return at(record, "\"streamStopped\" carries an \"error\" string");
        }
        if (inSpeech_) {
            return at(record,
                      "\"streamStopped\" while a speech segment is open: its "
                      "\"speechEnd\" comes first");
        }
        *this = StreamValidator{};
        return std::nullopt;
    }
    return at(record, "unknown event " + object["evt"].dump());
}

std::optional<StreamError> StreamValidator::checkSpeechEvent(const Record& record, bool start) {
    const char* name = start ? "\"speechStart\"" : "\"speechEnd\"";
    auto atMs =
        record.object.contains("atMs") ? integralValue(record.object["atMs"]) : std::nullopt;
    if (!atMs || *atMs < 0) {
        return at(record, std::string(name) + " carries an integer \"atMs\" >= 0");
    }
    if (start) {
        if (inSpeech_) {
            return at(record, "\"speechStart\" while a speech segment is open (since " +
                                  std::to_string(lastStartMs_) + " ms)");
        }
        if (shortFrameAt_) {
            return at(record, "\"speechStart\" after the capture's last frame (offset " +
                                  std::to_string(*shortFrameAt_) + ")");
        }
        if (*atMs % GATE_WINDOW_MS != 0) {
            return at(record, "\"speechStart\" at " + std::to_string(*atMs) +
                                  " ms, not on a 50 ms window boundary");
        }
        if (*atMs < lastEndMs_) {
            return at(record, "\"speechStart\" at " + std::to_string(*atMs) +
                                  " ms, before the previous \"speechEnd\" at " +
                                  std::to_string(lastEndMs_) + " ms");
        }
        inSpeech_ = true;
        lastStartMs_ = *atMs;
        return std::nullopt;
    }
    if (!inSpeech_) {
        return at(record, "\"speechEnd\" without an open speech segment");
    }
    if (*atMs <= lastStartMs_) {
        return at(record, "\"speechEnd\" at " + std::to_string(*atMs) +
                              " ms, not after its \"speechStart\" at " +
                              std::to_string(lastStartMs_) + " ms");
    }
    inSpeech_ = false;
    lastEndMs_ = *atMs;
    return std::nullopt;
}

}  // namespace orv::inspect
