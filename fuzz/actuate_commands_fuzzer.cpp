// orv-actuate's whole command path on one input: line reading, JSON decoding, field
// reading and every command handler, over the recording input double and the
// accessibility command handler on a fake tree, with the fixed waits skipped.
//
// Rules checked on the output: the first line is the ready line, every other line is
// one compact JSON object with an integer "id" and a boolean "ok", a failure carries an
// "error" text, and there is never more than one reply per input line.
#include <algorithm>
#include <memory>

#include "actuate/accessibility/ax_command_handler.h"
#include "actuate/actuate.h"
#include "common/json_line.h"
#include "fuzz/fuzz_input.h"
#include "tests/fakes/fake_accessibility.h"
#include "tests/fakes/recording_input_events.h"

namespace {

using orv::Json;

// "app.one" with a focused window of a button, a disabled button, a text field and a
// slider in a group; "app.two" runs but has no window.
std::unique_ptr<orv::fakes::FakeAccessibility> fakeTree() {
    using orv::fakes::FakeNode;
    auto ax = std::make_unique<orv::fakes::FakeAccessibility>();
    auto app = ax->addApplication("app.one", 4242);
    auto window = FakeNode::make("window", "AXWindow", "Main");
    window->add(FakeNode::make("ok", "AXButton", "OK"));
    window->add(FakeNode::make("del", "AXButton", "Delete"))->set("AXEnabled", false);
    auto group = window->add(FakeNode::make("group", "AXGroup"));
    group->add(FakeNode::make("field", "AXTextField"))
        ->set("AXPlaceholderValue", std::string("Search"));
    group->add(FakeNode::make("slider", "AXSlider", "Volume"));
    app->set("AXFocusedWindow", orv::actuate::AxElementRef(window));
    app->set("AXWindows", std::vector<orv::actuate::AxElementRef>{window});
    ax->addApplication("app.two", 4343);
    return ax;
}

void checkOutput(const std::string& output, std::size_t inputLines) {
    std::size_t start = 0, line = 0;
    while (start < output.size()) {
        std::size_t lf = output.find('\n', start);
        ORV_FUZZ_CHECK(lf != std::string::npos, "every line ends with a line feed");
        std::optional<Json> object = orv::parseObject(output.substr(start, lf - start));
        ORV_FUZZ_CHECK(object.has_value(), "every line is one JSON object");
        if (line == 0) {
            ORV_FUZZ_CHECK(*object == Json({{"ready", true}}), "the ready line comes first");
        } else {
            ORV_FUZZ_CHECK(object->contains("id") && (*object)["id"].is_number_integer(),
                           "a reply has an integer id");
            ORV_FUZZ_CHECK(object->contains("ok") && (*object)["ok"].is_boolean(),
                           "a reply has a boolean ok");
            if (!(*object)["ok"].get<bool>()) {
                ORV_FUZZ_CHECK(object->contains("error") && (*object)["error"].is_string(),
                               "a failure has an error text");
            }
        }
        ++line;
        start = lf + 1;
    }
    ORV_FUZZ_CHECK(line >= 1, "the ready line is written");
    ORV_FUZZ_CHECK(line - 1 <= inputLines, "at most one reply per input line");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const int in = orv::fuzz::descriptorWith(data, size);
    const int out = memfd_create("fuzz-output", MFD_CLOEXEC);
    if (in < 0 || out < 0) {
        return 0;
    }
    orv::fakes::RecordingInputEvents events;
    events.pointer = orv::actuate::Point{100, 200};
    events.displays = {{1, {0, 0, 1280, 800}, true, 1280, 800},
                       {2, {1280, 0, 1024, 768}, false, 1024, 768}};
    events.mainId = 1;
    orv::actuate::AxCommandHandler ax(fakeTree());
    orv::actuate::runActuate(events, events, ax, in, out, [](std::chrono::microseconds) {});
    const std::size_t lines =
        static_cast<std::size_t>(std::count(data, data + size, '\n')) + (size > 0 ? 1 : 0);
    checkOutput(orv::fuzz::contentsOf(out), lines);
    ::close(in);
    ::close(out);
    return 0;
}
