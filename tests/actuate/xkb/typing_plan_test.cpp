// The typing plan: keymap characters use their own keys; the others share one keymap
// change per step through the spare-key slots, which keep their keysyms for reuse.
#include "actuate/input/xkb/typing_plan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <map>
#include <set>

#include "actuate/input/xkb/keysym_text.h"
#include "tests/actuate/xkb/keymap_fixture.h"

namespace orv::actuate::xkb {
namespace {

constexpr Keysym unicodeKeysym(char32_t c) {
    return 0x1000000 + Keysym(c);
}

std::vector<TypingStep> planAll(std::u32string_view text, const Keymap& keymap,
                                SpareKeySlots& slots) {
    const auto needs = textNeeds(text, keymap);
    std::vector<TypingStep> steps;
    std::size_t pos = 0;
    while (pos < needs.size()) {
        steps.push_back(planStep(needs, pos, slots));
    }
    return steps;
}

SpareKeySlots slotsOf(const Keymap& keymap) {
    SpareKeySlots slots;
    slots.offer(keymap.spareKeycodes());
    return slots;
}

TEST(TypingPlan, MixesKeymapStrokesAndOneChangePerStep) {
    // Two spare keycodes give four slots: plain levels first, then Shift levels. 'é'
    // twice shares one slot; '✓' takes the second keycode, '日' the first one's Shift
    // level.
    const Keymap keymap = testKeymap();
    SpareKeySlots slots = slotsOf(keymap);
    const auto steps = planAll(U"aé!✓é日\n", keymap, slots);
    ASSERT_EQ(steps.size(), 1u);
    EXPECT_EQ(steps[0].changes,
              (std::vector<KeycodeLevels>{{kSpare1, 0xe9, unicodeKeysym(U'日')},
                                          {kSpare2, unicodeKeysym(U'✓'), unicodeKeysym(U'✓')}}));
    EXPECT_TRUE(steps[0].replaced.empty());
    EXPECT_EQ(steps[0].strokes, (std::vector<KeyStroke>{{kKeyA},
                                                        {kSpare1},
                                                        {kKey1, true},
                                                        {kSpare2},
                                                        {kSpare1},
                                                        {kSpare1, true},
                                                        {kKeyReturn}}));
}

TEST(TypingPlan, SlotsKeepTheirKeysymsForTheNextText) {
    const Keymap keymap = testKeymap();
    SpareKeySlots slots = slotsOf(keymap);
    planAll(U"éñ", keymap, slots);
    // Typed again: no change at all.
    auto steps = planAll(U"ñé", keymap, slots);
    ASSERT_EQ(steps.size(), 1u);
    EXPECT_TRUE(steps[0].changes.empty());
    EXPECT_EQ(steps[0].strokes, (std::vector<KeyStroke>{{kSpare2}, {kSpare1}}));
    // Five new characters for four slots: the first four fill the free Shift levels and
    // then replace the least recently used slots ('ñ', then 'é'); the fifth would need a
    // slot pressed in the same step, so it starts a second step.
    steps = planAll(U"üöäßÿ", keymap, slots);
    ASSERT_EQ(steps.size(), 2u);
    EXPECT_EQ(steps[0].replaced.size(), 2u);
    EXPECT_EQ(steps[0].strokes,
              (std::vector<KeyStroke>{{kSpare1, true}, {kSpare2, true}, {kSpare2}, {kSpare1}}));
    EXPECT_EQ(steps[0].changes,
              (std::vector<KeycodeLevels>{{kSpare1, 0xdf, 0xfc}, {kSpare2, 0xe4, 0xf6}}));
    EXPECT_EQ(steps[1].strokes, (std::vector<KeyStroke>{{kSpare1, true}}));
    EXPECT_EQ(steps[1].replaced.size(), 1u);
    EXPECT_EQ(steps[1].changes, (std::vector<KeycodeLevels>{{kSpare1, 0xdf, 0xff}}));
}

TEST(TypingPlan, AStepThatChangesTheKeymapBindsTheTextAheadWhereNoWaitIsNeeded) {
    const Keymap keymap = testKeymap();
    SpareKeySlots slots = slotsOf(keymap);
    // Slots: 0 and 1 the plain levels of the two spare keycodes, 2 and 3 their Shift
    // levels. The first step types 'é' and binds the three characters ahead with it.
    auto needs = textNeeds(U"é", keymap);
    std::size_t pos = 0;
    TypingStep step = planStep(needs, pos, slots, {{0xf1, 0xfc, 0xf6}, {}});
    EXPECT_EQ(step.changes,
              (std::vector<KeycodeLevels>{{kSpare1, 0xe9, 0xfc}, {kSpare2, 0xf1, 0xf6}}));
    EXPECT_EQ(step.strokes, (std::vector<KeyStroke>{{kSpare1}}));
    // 'ß' takes the least recently used of the slots not needed again ('é'). Of the
    // text ahead, 'ÿ' may replace 'ü' (read, and not needed again) and 'ä' the 'ö' that
    // comes after it; 'ñ' has a press the client may not have read yet, so 'ö' has to
    // wait for a later step.
    needs = textNeeds(U"ß", keymap);
    pos = 0;
    step = planStep(needs, pos, slots, {{0xff, 0xe4, 0xf6}, {true, false, true, true}});
    EXPECT_EQ(step.changes,
              (std::vector<KeycodeLevels>{{kSpare1, 0xdf, 0xff}, {kSpare2, 0xf1, 0xe4}}));
    EXPECT_EQ(step.replaced, (std::vector<std::size_t>{0, 2, 3}));
    EXPECT_EQ(step.strokes, (std::vector<KeyStroke>{{kSpare1}}));
    // A step that needs no change binds nothing ahead.
    needs = textNeeds(U"ÿ", keymap);
    pos = 0;
    step = planStep(needs, pos, slots, {{0xe4}, {true, true, true, true}});
    EXPECT_TRUE(step.changes.empty());
}

TEST(TypingPlan, ACyclicTextWithMoreKeysymsThanSlotsChangesTheKeymapRarelyAndExactly) {
    // 19 spare keycodes (38 slots), and a text of the non-ASCII characters of mixed
    // scripts (more distinct ones than slots) repeated to 640, typed in chunks of 16 with the text
    // after each chunk ahead, as the X11 back end types. The client is taken to have read every
    // press but those of the step just typed. Every slot holds the keysyms needed soonest, so the
    // keymap changes a few times per repetition, not at nearly every chunk.
    KeyboardMapping bare;
    bare.keysymsPerKeycode = 1;
    bare.keysyms.assign(19, NO_SYMBOL);
    const Keymap keymap(bare);
    SpareKeySlots slots = slotsOf(keymap);
    ASSERT_EQ(slots.size(), 38u);
    const std::u32string base =
        U"日本語のテキストを入力します。Привет, мир! Ωμέγα ✓ 😀 🎉 — «naïve» "
        U"café, Grüße, ½ € ñ ß. 東京は大きな都市です。Съешь же ещё этих мягких "
        U"французских булок, да выпей чаю. 한국어 텍스트 ありがとう!!!!!! ";
    std::u32string foreign;  // 111 characters, 88 of them distinct
    std::copy_if(base.begin(), base.end(), std::back_inserter(foreign),
                 [](char32_t c) { return c >= 0x80; });
    ASSERT_GT(std::set<char32_t>(foreign.begin(), foreign.end()).size(), 38u);
    std::u32string text;
    while (text.size() < 640) {
        text += foreign;
    }
    text.resize(640);

    std::map<Keycode, KeycodeLevels> client;  // the keymap the client reads keys with
    std::vector<std::size_t> lastPressed;
    std::u32string typed;
    std::size_t changes = 0;
    for (std::size_t at = 0; at < text.size(); at += 16) {
        const auto needs = textNeeds(text.substr(at, 16), keymap);
        TextAhead ahead;
        for (const KeyNeed& need : textNeeds(text.substr(at + 16, 512), keymap)) {
            if (!need.stroke) {
                ahead.keysyms.push_back(need.keysym);
            }
        }
        ahead.settled.assign(slots.size(), true);
        for (const std::size_t slot : lastPressed) {
            ahead.settled[slot] = false;
        }
        std::size_t pos = 0;
        while (pos < needs.size()) {
            const TypingStep step = planStep(needs, pos, slots, ahead);
            // A slot whose press the client may not have read is rebound only for a
            // press of this step (the caller then waits for the client first).
            for (const std::size_t slot : step.replaced) {
                EXPECT_TRUE(ahead.settled[slot] ||
                            std::find(step.used.begin(), step.used.end(), slot) != step.used.end())
                    << "slot " << slot << " at " << at;
            }
            changes += step.changes.empty() ? 0 : 1;
            for (const KeycodeLevels& levels : step.changes) {
                client[levels.keycode] = levels;
            }
            for (const KeyStroke& stroke : step.strokes) {
                const auto it = client.find(stroke.keycode);
                ASSERT_NE(it, client.end());
                const Keysym keysym = stroke.shift ? it->second.shifted : it->second.plain;
                typed += keysym > 0x1000000 ? char32_t(keysym - 0x1000000) : char32_t(keysym);
            }
            ahead.settled.assign(slots.size(), true);
            for (const std::size_t slot : step.used) {
                ahead.settled[slot] = false;
            }
            lastPressed = step.used;
        }
    }
    std::u32string expected;
    for (const char32_t c : text) {
        if (keymap.strokeForCharacter(c) == std::nullopt) {
            expected += c;
        }
    }
    EXPECT_EQ(typed, expected);
    std::printf("%zu keymap changes for %zu characters\n", changes, text.size());
    EXPECT_LE(changes, 26u);  // 39 when the least recently used slot was rebound
}

TEST(TypingPlan, KeysymsToBind) {
    struct Case {
        char32_t c;
        Keysym keysym;
    };
    // Latin-1 characters are their own keysyms, everything else the Unicode keysym.
    const Case cases[] = {{U'~', 0x7e},      {0xa0, 0xa0},
                          {U'ÿ', 0xff},      {U'Ā', unicodeKeysym(0x100)},
                          {U'😀', 0x101f600}, {U'\t', 0xff09}};
    KeyboardMapping bare;
    bare.keysymsPerKeycode = 1;
    bare.keysyms = {NO_SYMBOL};  // one spare keycode, nothing else
    const Keymap keymap(bare);
    for (const auto& [c, keysym] : cases) {
        SpareKeySlots slots = slotsOf(keymap);
        const auto steps = planAll(std::u32string(1, c), keymap, slots);
        ASSERT_EQ(steps.size(), 1u);
        // A free Shift level repeats the keysym, so that its case cannot change it.
        EXPECT_EQ(steps[0].changes, (std::vector<KeycodeLevels>{{8, keysym, keysym}}))
            << std::uint32_t(c);
    }
}

TEST(TypingPlan, LeavesOutWhatCannotBeTyped) {
    // Control characters without a key are left out; without spare keycodes, so are the
    // characters the keymap lacks.
    const Keymap keymap(testMappingWith(NO_SYMBOL, XK_Super_L));
    SpareKeySlots slots = slotsOf(keymap);
    const auto steps = planAll(U"a\x01é\x7f!", keymap, slots);
    ASSERT_EQ(steps.size(), 1u);
    EXPECT_TRUE(steps[0].changes.empty());
    EXPECT_EQ(steps[0].strokes, (std::vector<KeyStroke>{{kKeyA}, {kKey1, true}}));
}

TEST(TypingPlan, CodePointsFromUtf16) {
    EXPECT_EQ(codePoints(u"h\u00e9\U0001F600!"), U"h\u00e9\U0001F600!");
    // Unpaired surrogates at either end or alone are dropped.
    const char16_t lone[] = {0xd83d, u'a', 0xde00, u'b', 0xd83d};
    EXPECT_EQ(codePoints(std::u16string_view(lone, 5)), U"ab");
}

}  // namespace
}  // namespace orv::actuate::xkb
