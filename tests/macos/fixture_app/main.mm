// The application the macOS integration tests drive: one window with named buttons
// ("Start meeting", "Raise hand"), a disabled button ("Leave") and a text field, and a
// 440 Hz tone when started with --tone. It reports on standard output, a line each:
//   ready <x y w h of "Raise hand"> <x y w h of the text field>   (global display
//         coordinates: points, origin at the main display's top-left corner, y down)
//   tone playing | tone failed <why>   before "ready", when started with --tone
//   pressed <button title>        after every press
//   text <field value>            after every edit of the field
#import <AVFAudio/AVFAudio.h>
#import <AppKit/AppKit.h>

#include <cmath>
#include <cstdio>
#include <cstring>

static void say(NSString* line) {
    std::printf("%s\n", line.UTF8String);
    std::fflush(stdout);
}

@interface FixtureController : NSObject <NSApplicationDelegate, NSTextFieldDelegate>
- (instancetype)initPlayingTone:(BOOL)tone;
@end

@implementation FixtureController {
    BOOL _tone;
    NSWindow* _window;
    NSButton* _raiseHand;
    NSTextField* _notes;
    AVAudioEngine* _engine;
    AVAudioPlayerNode* _player;
}

- (instancetype)initPlayingTone:(BOOL)tone {
    self = [super init];
    if (self) {
        _tone = tone;
    }
    return self;
}

- (NSButton*)addButton:(NSString*)title frame:(NSRect)frame {
    NSButton* button = [NSButton buttonWithTitle:title target:self action:@selector(pressed:)];
    button.frame = frame;
    [_window.contentView addSubview:button];
    return button;
}

- (void)pressed:(NSButton*)sender {
    say([@"pressed " stringByAppendingString:sender.title]);
}

- (void)controlTextDidChange:(NSNotification*)notification {
    say([@"text " stringByAppendingString:_notes.stringValue]);
}

// The view's frame in global display coordinates.
- (NSString*)globalFrameOf:(NSView*)view {
    NSRect onScreen = [_window convertRectToScreen:[view convertRect:view.bounds toView:nil]];
    const CGFloat mainHeight = NSScreen.screens.firstObject.frame.size.height;
    return [NSString stringWithFormat:@"%.1f %.1f %.1f %.1f", onScreen.origin.x,
                                      mainHeight - NSMaxY(onScreen), onScreen.size.width,
                                      onScreen.size.height];
}

- (void)playTone {
    _engine = [[AVAudioEngine alloc] init];
    _player = [[AVAudioPlayerNode alloc] init];
    [_engine attachNode:_player];
    AVAudioFormat* format = [[AVAudioFormat alloc] initStandardFormatWithSampleRate:48000
                                                                           channels:1];
    [_engine connect:_player to:_engine.mainMixerNode format:format];
    // One second holds exactly 440 periods, so the looped buffer has no seam.
    AVAudioPCMBuffer* second = [[AVAudioPCMBuffer alloc] initWithPCMFormat:format
                                                             frameCapacity:48000];
    second.frameLength = 48000;
    for (AVAudioFrameCount i = 0; i < second.frameLength; ++i) {
        second.floatChannelData[0][i] = 0.5f * std::sin(2.0 * M_PI * 440.0 * i / 48000.0);
    }
    NSError* error = nil;
    if (![_engine startAndReturnError:&error]) {
        say([@"tone failed " stringByAppendingString:error.localizedDescription]);
        return;
    }
    [_player scheduleBuffer:second
                     atTime:nil
                    options:AVAudioPlayerNodeBufferLoops
          completionHandler:nil];
    [_player play];
    say(@"tone playing");
}

- (void)applicationDidFinishLaunching:(NSNotification*)notification {
    _window = [[NSWindow alloc] initWithContentRect:NSMakeRect(200, 200, 420, 220)
                                          styleMask:NSWindowStyleMaskTitled
                                            backing:NSBackingStoreBuffered
                                              defer:NO];
    _window.title = @"Orv fixture";
    [self addButton:@"Start meeting" frame:NSMakeRect(20, 160, 170, 32)];
    _raiseHand = [self addButton:@"Raise hand" frame:NSMakeRect(210, 160, 170, 32)];
    [self addButton:@"Leave" frame:NSMakeRect(20, 110, 170, 32)].enabled = NO;
    _notes = [NSTextField textFieldWithString:@""];
    _notes.frame = NSMakeRect(20, 60, 360, 24);
    _notes.placeholderString = @"Notes";
    _notes.delegate = self;
    [_window.contentView addSubview:_notes];
    [_window makeKeyAndOrderFront:nil];
    [NSApp activate];
    if (_tone) {
        [self playTone];
    }
    say([NSString stringWithFormat:@"ready %@ %@", [self globalFrameOf:_raiseHand],
                                   [self globalFrameOf:_notes]]);
}

@end

int main(int argc, const char* argv[]) {
    @autoreleasepool {
        BOOL tone = NO;
        for (int i = 1; i < argc; ++i) {
            tone = tone || std::strcmp(argv[i], "--tone") == 0;
        }
        NSApplication* app = NSApplication.sharedApplication;
        app.activationPolicy = NSApplicationActivationPolicyRegular;
        FixtureController* controller = [[FixtureController alloc] initPlayingTone:tone];
        app.delegate = controller;
        [app run];
    }
    return 0;
}
