// The actions over a fake tree: the order of the checks, the texts and the requests sent.
#include <gtest/gtest.h>

#include "actuate/accessibility/ax_command_handler.h"
#include "actuate/accessibility/ax_perform.h"
#include "tests/fakes/fake_accessibility.h"

namespace orv::actuate {
namespace {

using fakes::FakeAccessibility;
using fakes::FakeNode;

// "app" with a window holding: 0 "OK" button, 1 "Delete" disabled button, 2 a text field
// named by its fallback, 3 "Caf\u00e9" (precomposed) button.
struct Window {
    FakeAccessibility ax;
    std::shared_ptr<FakeNode> app = ax.addApplication("app", 42);
    std::shared_ptr<FakeNode> window = FakeNode::make("window", "AXWindow");
    std::shared_ptr<FakeNode> ok = window->add(FakeNode::make("ok", "AXButton", "OK"));
    std::shared_ptr<FakeNode> del = window->add(FakeNode::make("del", "AXButton", "Delete"));
    std::shared_ptr<FakeNode> field = window->add(FakeNode::make("field", "AXTextField"));
    std::shared_ptr<FakeNode> cafe = window->add(FakeNode::make("cafe", "AXButton", "Caf\xC3\xA9"));

    Window() {
        app->set("AXFocusedWindow", AxElementRef(window));
        del->set("AXEnabled", false);
    }

    std::string outcome(AxPerformRequest request) {
        request.bundleId = request.bundleId.empty() ? "app" : request.bundleId;
        actuate::AxPerformResult r = axPerform(ax, request);
        EXPECT_NE(r.performed.has_value(), r.error.has_value());
        return r.performed ? "ok: " + *r.performed : "error: " + *r.error;
    }

    std::vector<std::string> actions() const {
        std::vector<std::string> out;
        for (const std::string& r : ax.requests) {
            if (r.rfind("perform ", 0) == 0 || r.rfind("set ", 0) == 0) {
                out.push_back(r);
            }
        }
        return out;
    }
};

AxPerformRequest req(std::int64_t ref, std::string action = "press", std::string expect = "",
                     std::string text = "") {
    AxPerformRequest r;
    r.ref = ref;
    r.action = std::move(action);
    r.expect = std::move(expect);
    r.text = std::move(text);
    return r;
}

TEST(AxPerform, ChecksRunInOrderAndTheFirstFailureDecides) {
    struct Case {
        const char* what;
        AxPerformRequest request;
        std::string expected;
    };
    AxPerformRequest defaults;  // no ref, press
    const Case cases[] = {
        {"default ref", defaults, "error: element -1 is no longer on screen"},
        {"ref equal to the count", req(4), "error: element 4 is no longer on screen"},
        {"out of range before the name check", req(9, "bogus", "Other"),
         "error: element 9 is no longer on screen"},
        {"name changed, current name first", req(0, "press", "Cancel"),
         "error: the window changed \u2014 element 0 is now 'OK', not 'Cancel'"},
        {"name check before disabled", req(1, "press", "Remove"),
         "error: the window changed \u2014 element 1 is now 'Delete', not 'Remove'"},
        {"disabled whatever the action", req(1, "bogus", "Delete"), "error: 'Delete' is disabled"},
        {"unknown action", req(0, "Press"), "error: unknown ax action Press"},
        {"empty action is unknown", req(0, ""), "error: unknown ax action "},
        {"matching expect passes", req(0, "press", "OK"), "ok: pressed AXButton OK"},
        {"canonically equal expect passes", req(3, "press", "Cafe\xCC\x81"),
         "ok: pressed AXButton Caf\xC3\xA9"},
        {"focus", req(2, "focus"), "ok: focused AXTextField text field"},
        {"set value", req(2, "setValue", "", "hello"), "ok: set AXTextField text field"},
    };
    for (const Case& c : cases) {
        Window w;
        EXPECT_EQ(w.outcome(c.request), c.expected) << c.what;
    }
}

TEST(AxPerform, SendsOneRequestOnlyAfterEveryCheckPassed) {
    Window w;
    w.outcome(req(1, "press"));
    w.outcome(req(0, "bogus"));
    w.outcome(req(0, "press", "Cancel"));
    EXPECT_TRUE(w.actions().empty());

    w.outcome(req(0));
    w.outcome(req(2, "focus"));
    w.outcome(req(2, "setValue", "", "typed"));
    w.outcome(req(2, "setValue"));
    EXPECT_EQ(w.actions(), (std::vector<std::string>{"perform AXPress ok", "set AXFocused field",
                                                     "set AXValue field", "set AXValue field"}));
    ASSERT_EQ(w.ax.writtenValues.size(), 3u);
    EXPECT_EQ(w.ax.writtenValues[0], AxValue(true));
    EXPECT_EQ(w.ax.writtenValues[1], AxValue(std::string("typed")));
    EXPECT_EQ(w.ax.writtenValues[2], AxValue(std::string()));
}

TEST(AxPerform, ANonZeroResultCodeIsTheActionsRefusal) {
    Window w;
    w.ok->results["AXPress"] = actuate::AX_FAILURE;
    w.field->results["AXFocused"] = actuate::AX_NOT_SUPPORTED;
    w.field->results["AXValue"] = 1;
    EXPECT_EQ(w.outcome(req(0)), "error: press was refused by the application");
    EXPECT_EQ(w.outcome(req(2, "focus")), "error: focus was refused by the application");
    EXPECT_EQ(w.outcome(req(2, "setValue", "", "x")),
              "error: this control does not accept a value directly");
}

TEST(AxPerform, SnapshotErrorsComeFirst) {
    Window w;
    w.ax.trusted = false;
    EXPECT_EQ(w.outcome(req(0, "bogus")), std::string("error: ") + actuate::AX_PERMISSION_ERROR);
    w.ax.trusted = true;
    AxPerformRequest other = req(0);
    other.bundleId = "other";
    EXPECT_EQ(w.outcome(other), "error: no running application with bundle id other");
    w.app->fail("AXFocusedWindow");
    EXPECT_EQ(w.outcome(req(0)), "error: app has no open window to inspect");
}

TEST(AxCommandHandler, PerformRepliesWithThePerformedTextOrTheError) {
    auto owned = std::make_unique<FakeAccessibility>();
    auto app = owned->addApplication("app", 1);
    auto window = FakeNode::make("window", "AXWindow");
    app->set("AXFocusedWindow", AxElementRef(window));
    window->add(FakeNode::make("b", "AXButton", "Go"));
    actuate::AxCommandHandler handler(std::move(owned));

    AxPerformRequest press = req(0);
    press.bundleId = "app";
    actuate::AxOutcome ok = handler.perform(press);
    EXPECT_TRUE(ok.ok);
    EXPECT_EQ(ok.result, Json({{"performed", "pressed AXButton Go"}}));
    press.ref = 1;
    actuate::AxOutcome bad = handler.perform(press);
    EXPECT_FALSE(bad.ok);
    EXPECT_EQ(bad.error, "element 1 is no longer on screen");
}

}  // namespace
}  // namespace orv::actuate
