// The snapshot rules over a fake tree: name sources, the walk's filters and limits, the
// choice of the window and the error texts.
#include <gtest/gtest.h>

#include "actuate/accessibility/ax_command_handler.h"
#include "actuate/accessibility/ax_commands.h"
#include "actuate/accessibility/ax_snapshot.h"
#include "common/unicode.h"
#include "tests/fakes/fake_accessibility.h"

namespace orv::actuate {
namespace {

using fakes::FakeAccessibility;
using fakes::FakeNode;

std::string repeat(std::string_view piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) {
        out += piece;
    }
    return out;
}

struct NameCase {
    const char* what;
    std::map<std::string, AxAttributeRead> attributes;
    std::string expected;
};

AxAttributeRead text(std::string s) {
    return {actuate::AX_SUCCESS, AxValue(std::move(s))};
}
AxAttributeRead failed() {
    return {actuate::AX_FAILURE, {}};
}

TEST(AxName, TakesTheFirstUsableSourceTrimmedJoinedAndCut) {
    const std::string hundred = repeat("x", 100);
    const std::string accented = repeat("e\xCC\x81", 100);  // e + combining acute
    const std::string spaced = repeat("a", 79) + " " + repeat("b", 20);
    const NameCase cases[] = {
        {"title", {{"AXTitle", text("OK")}}, "OK"},
        {"white-space title skipped",
         {{"AXTitle", text(" \t\n\u00A0\u2003")}, {"AXDescription", text("Described")}},
         "Described"},
        {"inner line feed joined", {{"AXTitle", text("two\nlines")}}, "two lines"},
        {"outer line breaks and spaces trimmed",
         {{"AXTitle", text("\n\u2028 Cancel \r\n")}},
         "Cancel"},
        {"failed title read skipped",
         {{"AXTitle", failed()}, {"AXDescription", text("From description")}},
         "From description"},
        {"title that is no string skipped",
         {{"AXTitle", {actuate::AX_SUCCESS, AxValue(true)}}, {"AXHelp", text("Helpful")}},
         "Helpful"},
        {"absent value skipped",
         {{"AXTitle", {actuate::AX_SUCCESS, {}}}, {"AXPlaceholderValue", text("Type here")}},
         "Type here"},
        {"help before placeholder",
         {{"AXHelp", text("Help")}, {"AXPlaceholderValue", text("Placeholder")}},
         "Help"},
        {"first source wins over a longer one",
         {{"AXTitle", text("A")}, {"AXDescription", text("A much clearer description")}},
         "A"},
        {"cut at 80 characters", {{"AXTitle", text(hundred)}}, repeat("x", 80)},
        {"cut counts grapheme clusters", {{"AXTitle", text(accented)}}, repeat("e\xCC\x81", 80)},
        {"cut after trimming may end in white space",
         {{"AXTitle", text("  " + spaced)}},
         repeat("a", 79) + " "},
        {"nothing usable", {{"AXTitle", text("   ")}, {"AXDescription", failed()}}, ""},
    };
    for (const NameCase& c : cases) {
        FakeAccessibility ax;
        auto n = FakeNode::make("n", "AXButton");
        for (const auto& [attribute, read] : c.attributes) {
            n->attributes[attribute] = read;
        }
        EXPECT_EQ(axName(ax, n), c.expected) << c.what;
    }
}

// A fake application "app" (pid 42) whose focused window is returned.
struct Desktop {
    FakeAccessibility ax;
    std::shared_ptr<FakeNode> app = ax.addApplication("app", 42);
    std::shared_ptr<FakeNode> window = FakeNode::make("window", "AXWindow", "Main");

    Desktop() { app->set("AXFocusedWindow", AxElementRef(window)); }

    std::vector<AXItem> snapshot() {
        actuate::AxSnapshot s = axEnumerate(ax, "app");
        EXPECT_FALSE(s.error) << *s.error;
        return s.items;
    }
};

std::vector<std::string> names(const std::vector<AXItem>& items) {
    std::vector<std::string> out;
    for (const AXItem& item : items) {
        out.push_back(item.name);
    }
    return out;
}

TEST(AxWalk, ListsNamedInteractiveElementsInPreOrderAndDescendsIntoTheRest) {
    Desktop d;
    auto group = d.window->add(FakeNode::make("group", "AXGroup", "Toolbar"));
    group->add(FakeNode::make("ok", "AXButton", "OK"));
    auto unnamed = group->add(FakeNode::make("unnamed", "AXButton"));
    unnamed->add(FakeNode::make("link", "AXLink", "Inner link"));
    d.window->add(FakeNode::make("field", "AXTextField"));
    d.window->add(FakeNode::make("area", "AXTextArea", " "));
    d.window->add(FakeNode::make("search", "AXSearchField"));
    d.window->add(FakeNode::make("combo", "AXComboBox"));
    d.window->add(FakeNode::make("slider", "AXSlider"));
    d.window->add(FakeNode::make("switch", "AXSwitch"));  // no fallback name
    d.window->add(FakeNode::make("text", "AXStaticText", "Label"));
    d.window->add(FakeNode::make("lowercase role", "axbutton", "Case"));
    d.window->add(FakeNode::make("no role", "", "Roleless"));

    std::vector<AXItem> items = d.snapshot();
    EXPECT_EQ(names(items), (std::vector<std::string>{"OK", "Inner link", "text field", "text area",
                                                      "search field", "combo box", "slider"}));
    for (std::size_t i = 0; i < items.size(); ++i) {
        EXPECT_EQ(items[i].ref, static_cast<std::int64_t>(i));
        EXPECT_TRUE(items[i].el);
    }
    EXPECT_EQ(items[0].role, "AXButton");
    EXPECT_EQ(items[1].role, "AXLink");
    EXPECT_EQ(items[2].role, "AXTextField");
    EXPECT_EQ(items[1].el.get(), group->children[1]->children[0].get());
}

TEST(AxWalk, TheWindowItselfMayBeListed) {
    Desktop d;
    d.window->set("AXRole", std::string("AXButton"));
    d.window->add(FakeNode::make("b", "AXButton", "Inside"));
    EXPECT_EQ(names(d.snapshot()), (std::vector<std::string>{"Main", "Inside"}));
}

TEST(AxWalk, EnabledIsTheBooleanReadElseTrue) {
    Desktop d;
    d.window->add(FakeNode::make("off", "AXButton", "Off"))->set("AXEnabled", false);
    d.window->add(FakeNode::make("on", "AXButton", "On"))->set("AXEnabled", true);
    d.window->add(FakeNode::make("unreadable", "AXButton", "Unreadable"))->fail("AXEnabled");
    d.window->add(FakeNode::make("string", "AXButton", "Odd"))
        ->set("AXEnabled", std::string("false"));
    std::vector<AXItem> items = d.snapshot();
    ASSERT_EQ(items.size(), 4u);
    EXPECT_FALSE(items[0].enabled);
    EXPECT_TRUE(items[1].enabled);
    EXPECT_TRUE(items[2].enabled);
    EXPECT_TRUE(items[3].enabled);
}

TEST(AxWalk, DepthTwentyEightIsListedAndNothingDeeperIsRead) {
    Desktop d;
    auto parent = d.window;
    std::vector<std::shared_ptr<FakeNode>> chain;
    for (int depth = 1; depth <= 30; ++depth) {
        auto group = parent->add(FakeNode::make("group", "AXGroup"));
        group->add(FakeNode::make("b", "AXButton", "Depth " + std::to_string(depth + 1)));
        chain.push_back(group);
        parent = group;
    }
    std::vector<std::string> listed = names(d.snapshot());
    ASSERT_FALSE(listed.empty());
    EXPECT_EQ(listed.front(), "Depth 2");
    EXPECT_EQ(listed.back(), "Depth 28");
    EXPECT_EQ(listed.size(), 27u);
    EXPECT_GT(chain[27]->reads, 0);               // the group at depth 28 is visited
    EXPECT_EQ(chain[28]->reads, 0);               // the one at depth 29 is not
    EXPECT_EQ(chain[27]->children[0]->reads, 0);  // nor the button beside it
}

TEST(AxWalk, StopsAtEightyRecordsWithoutReadingFurther) {
    Desktop d;
    std::vector<std::shared_ptr<FakeNode>> buttons;
    for (int i = 0; i < 200; ++i) {
        buttons.push_back(
            d.window->add(FakeNode::make("b", "AXButton", "Button " + std::to_string(i))));
    }
    std::vector<AXItem> items = d.snapshot();
    ASSERT_EQ(items.size(), 80u);
    EXPECT_EQ(items.front().name, "Button 0");
    EXPECT_EQ(items.back().name, "Button 79");
    EXPECT_EQ(items.back().ref, 79);
    EXPECT_GT(buttons[79]->reads, 0);
    EXPECT_EQ(buttons[80]->reads, 0);
}

TEST(AxWalk, FailingOrOddChildrenReadsEndTheBranch) {
    Desktop d;
    auto failing = d.window->add(FakeNode::make("failing", "AXGroup"));
    failing->add(FakeNode::make("hidden", "AXButton", "Hidden"));
    failing->fail("AXChildren");
    auto odd = d.window->add(FakeNode::make("odd", "AXGroup"));
    odd->set("AXChildren", std::string("not an array"));
    auto holey = d.window->add(FakeNode::make("holey", "AXGroup"));
    holey->set("AXChildren",
               std::vector<AxElementRef>{FakeNode::make("x", "AXButton", "X"), nullptr});
    auto one = d.window->add(FakeNode::make("one", "AXGroup"));
    one->set("AXChildren", AxElementRef(FakeNode::make("y", "AXButton", "Y")));
    d.window->add(FakeNode::make("after", "AXButton", "After"));
    EXPECT_EQ(names(d.snapshot()), (std::vector<std::string>{"After"}));
}

TEST(AxEnumerate, ChecksInOrderAndNamesTheProblem) {
    {
        FakeAccessibility ax;
        ax.trusted = false;
        ax.addApplication("app", 42);
        actuate::AxSnapshot s = axEnumerate(ax, "missing");
        EXPECT_EQ(s.error, std::string(actuate::AX_PERMISSION_ERROR));
        EXPECT_EQ(ax.requests, (std::vector<std::string>{"trusted"}));
    }
    for (std::string id : {"missing", ""}) {
        FakeAccessibility ax;
        ax.addApplication("app", 42);
        EXPECT_EQ(axEnumerate(ax, id).error, "no running application with bundle id " + id);
    }
    {
        Desktop d;
        d.app->attributes.clear();
        d.app->fail("AXFocusedWindow").set("AXWindows", std::vector<AxElementRef>{});
        actuate::AxSnapshot s = axEnumerate(d.ax, "app");
        EXPECT_EQ(s.error, "app has no open window to inspect");
        EXPECT_TRUE(s.items.empty());
        d.app->fail("AXWindows");
        EXPECT_EQ(axEnumerate(d.ax, "app").error, "app has no open window to inspect");
        // Unreachable because it started before accessibility was turned on.
        d.ax.startedBefore = true;
        EXPECT_EQ(axEnumerate(d.ax, "app").error,
                  "app started before accessibility was turned on: restart it to inspect its "
                  "controls");
    }
}

TEST(AxEnumerate, WalksTheFocusedWindowElseTheFirstWindowOfTheFirstProcess) {
    Desktop d;
    d.ax.applications["app"].push_back(99);
    d.window->add(FakeNode::make("f", "AXButton", "In focused"));
    auto first = FakeNode::make("first", "AXWindow");
    first->add(FakeNode::make("b", "AXButton", "In first"));
    auto second = FakeNode::make("second", "AXWindow");
    second->add(FakeNode::make("b", "AXButton", "In second"));
    d.app->set("AXWindows", std::vector<AxElementRef>{first, second});

    EXPECT_EQ(names(d.snapshot()), (std::vector<std::string>{"In focused"}));
    EXPECT_EQ(d.ax.requests,
              (std::vector<std::string>{"trusted", "lookup app", "create 42",
                                        "timeout " + std::to_string(2.0f), "prefetch window"}));
    d.app->fail("AXFocusedWindow");
    EXPECT_EQ(names(d.snapshot()), (std::vector<std::string>{"In first"}));
    d.app->set("AXFocusedWindow", std::string("not an element"));
    EXPECT_EQ(names(d.snapshot()), (std::vector<std::string>{"In first"}));
}

TEST(AxEnumerate, AWindowWithoutNamedControlsIsAnEmptyList) {
    Desktop d;
    d.window->add(FakeNode::make("unnamed", "AXButton"));
    actuate::AxSnapshot s = axEnumerate(d.ax, "app");
    EXPECT_FALSE(s.error);
    EXPECT_TRUE(s.items.empty());
}

TEST(AxCommandHandler, SnapshotRepliesWithElementEntriesOrTheErrorText) {
    auto owned = std::make_unique<FakeAccessibility>();
    FakeAccessibility& ax = *owned;
    auto app = ax.addApplication("app", 7);
    auto window = FakeNode::make("window", "AXWindow");
    app->set("AXWindows", std::vector<AxElementRef>{window});
    window->add(FakeNode::make("b", "AXButton", "OK"))->set("AXEnabled", false);
    actuate::AxCommandHandler handler(std::move(owned));

    actuate::AxOutcome ok = handler.snapshot("app");
    EXPECT_TRUE(ok.ok);
    EXPECT_EQ(ok.result, Json::parse(R"({"elements":[{"ref":0,"role":"AXButton","name":"OK",
                                                      "enabled":false}]})"));
    actuate::AxOutcome missing = handler.snapshot("nope");
    EXPECT_FALSE(missing.ok);
    EXPECT_EQ(missing.error, "no running application with bundle id nope");
}

}  // namespace
}  // namespace orv::actuate
