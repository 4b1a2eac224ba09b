// The clients against the real programs in a private headless desktop: run under
// `orv-desktop-session --wm --a11y --audio`, with the programs' and fixtures' paths in
// ORV_LISTEN_BINARY, ORV_ACTUATE_BINARY, ORV_TONE_PLAYER and ORV_AX_FIXTURE.
import { strict as assert } from "node:assert";
import { ChildProcess, spawn } from "node:child_process";
import { chmodSync, copyFileSync, mkdtempSync, rmSync } from "node:fs";
import { join } from "node:path";
import { after, describe, it } from "node:test";

import { ActuateClient, ActuateError, AxElement, ListenClient, ListenError, ListenOutput } from "../src/index";

function required(name: string): string {
    const value = process.env[name];
    assert.ok(value, `${name} is not set: run this under scripts/run-tests desktop`);
    return value;
}

const LISTEN = required("ORV_LISTEN_BINARY");
const ACTUATE = required("ORV_ACTUATE_BINARY");
const TONE_PLAYER = required("ORV_TONE_PLAYER");
const AX_FIXTURE = required("ORV_AX_FIXTURE");
const folder = mkdtempSync(join(required("ORV_SESSION_DIR"), "ts-client-"));
after(() => rmSync(folder, { recursive: true, force: true }));

// Names unique to these tests: the programs find applications by name.
const TONE_ID = "orvts-tone";
const AX_ID = "orvts-ax-fixture";

function copyAs(source: string, name: string): string {
    const target = join(folder, name);
    copyFileSync(source, target);
    chmodSync(target, 0o755);
    return target;
}

// A fixture process whose standard output lines the test waits on.
class Fixture {
    readonly lines: string[] = [];
    private partial = "";
    private wake: (() => void) | undefined;
    private readonly exited: Promise<void>;

    constructor(readonly child: ChildProcess) {
        child.stdout!.on("data", (chunk: Buffer) => {
            const parts = (this.partial + chunk.toString("utf8")).split("\n");
            this.partial = parts.pop() ?? "";
            this.lines.push(...parts);
            this.wake?.();
        });
        child.stderr!.resume();
        this.exited = new Promise((resolve) => child.once("exit", () => resolve()));
        child.once("exit", () => this.wake?.());
    }

    static start(argv: string[]): Fixture {
        return new Fixture(spawn(argv[0], argv.slice(1), { stdio: ["pipe", "pipe", "pipe"] }));
    }

    // The first line from `from` on that `matches` holds for, within `timeoutMs`.
    async waitFor(matches: (line: string) => boolean, timeoutMs: number, from = 0): Promise<string> {
        const deadline = Date.now() + timeoutMs;
        for (;;) {
            const found = this.lines.slice(from).find(matches);
            if (found !== undefined) {
                return found;
            }
            const left = deadline - Date.now();
            if (left <= 0 || this.child.exitCode !== null || this.child.signalCode !== null) {
                throw new Error(`no such line within ${timeoutMs} ms; got: ${JSON.stringify(this.lines)}`);
            }
            await new Promise<void>((resolve) => {
                const timer = setTimeout(resolve, left);
                this.wake = () => {
                    clearTimeout(timer);
                    resolve();
                };
            });
        }
    }

    // Ends the fixture by pid: its input closed and `signal`, then SIGKILL after 5 s.
    async stop(signal: NodeJS.Signals): Promise<void> {
        if (this.child.exitCode !== null || this.child.signalCode !== null) {
            return;
        }
        this.child.stdin!.end();
        this.child.kill(signal);
        const timer = setTimeout(() => this.child.kill("SIGKILL"), 5_000);
        await this.exited;
        clearTimeout(timer);
    }
}

// Rejects when `promise` has not settled within `ms`.
function within<T>(promise: Promise<T>, ms: number, what: string): Promise<T> {
    let timer: NodeJS.Timeout | undefined;
    const limit = new Promise<never>((_, reject) => {
        timer = setTimeout(() => reject(new Error(`${what}: not within ${ms} ms`)), ms);
    });
    return Promise.race([promise, limit]).finally(() => clearTimeout(timer));
}

// Samples of 16-bit little-endian PCM.
function samples(frames: Buffer[]): Int16Array {
    const all = Buffer.concat(frames);
    const out = new Int16Array(all.length / 2);
    for (let i = 0; i < out.length; i++) {
        out[i] = all.readInt16LE(2 * i);
    }
    return out;
}

describe("the clients against the real programs", { timeout: 180_000 }, () => {
    it("orv-listen: a tone is captured, frame by frame, and a missing application is a ListenError", async () => {
        const player = Fixture.start([copyAs(TONE_PLAYER, TONE_ID), "--freq", "440"]);
        const listen = await ListenClient.launch(LISTEN);
        try {
            await player.waitFor((line) => line.startsWith("playing "), 20_000);
            assert.deepEqual(await listen.probe(), { permission: "granted" });
            await assert.rejects(listen.start({ bundleId: "orvts-no-such-application" }), (error: unknown) => {
                return error instanceof ListenError && error.code === "APP_NOT_RUNNING" && error.detail === "orvts-no-such-application";
            });

            const outputs: ListenOutput[] = [];
            const iterator = listen.outputs();
            await listen.start({ bundleId: TONE_ID });
            // Two seconds of audio and the tone's speechStart, then stop.
            const heard = async () => {
                for (;;) {
                    const next = await iterator.next();
                    assert.ok(!next.done, "the output ended during the capture");
                    outputs.push(next.value);
                    const frames = outputs.filter((o) => o.type === "audio").length;
                    if (frames >= 8 && outputs.some((o) => o.type === "speechStart")) {
                        return;
                    }
                }
            };
            await within(heard(), 30_000, "eight frames and a speechStart");
            const stopped = listen.stop();
            const rest = async () => {
                for await (const output of iterator) {
                    outputs.push(output);
                }
            };
            await within(Promise.all([stopped, rest()]), 20_000, "the stop reply and the output's end");
            assert.deepEqual(await listen.close(), { code: 0, signal: null, killed: false });

            const frames = outputs.flatMap((o) => (o.type === "audio" ? [o.pcm] : []));
            assert.ok(frames.slice(0, -1).every((pcm) => pcm.length === 8000), "every frame but the last is 8000 bytes");
            assert.ok(frames[frames.length - 1].length <= 8000);
            assert.equal(outputs.filter((o) => o.type === "other").length, 0, "no output the client could not read");
            // The segment still open at stop is closed by a speechEnd before the end.
            const kinds = outputs.map((o) => o.type).filter((t) => t !== "audio");
            assert.deepEqual(kinds.slice(-1), ["speechEnd"]);

            // The tone itself: loud, at 440 Hz (880 sign changes a second), from the
            // second frame on (the first may hold the capture's start).
            const pcm = samples(frames.slice(1, -1));
            let energy = 0;
            let crossings = 0;
            for (let i = 0; i < pcm.length; i++) {
                energy += (pcm[i] / 32768) ** 2;
                if (i > 0 && pcm[i - 1] < 0 !== pcm[i] < 0) {
                    crossings++;
                }
            }
            const rms = Math.sqrt(energy / pcm.length);
            const hz = crossings / 2 / (pcm.length / 16000);
            assert.ok(rms > 0.05, `RMS ${rms}`);
            assert.ok(Math.abs(hz - 440) < 22, `tone at ${hz} Hz`);
        } finally {
            await listen.close();
            await player.stop("SIGTERM");
        }
    });

    it("orv-actuate: snapshot and press a button of the GTK fixture, type into its entry", async () => {
        const python = copyAs("/usr/bin/python3", AX_ID);
        const fixture = Fixture.start([python, AX_FIXTURE, "mixed"]);
        const actuate = await ActuateClient.launch(ACTUATE);
        try {
            await fixture.waitFor((line) => line.startsWith("ready "), 30_000);
            // The window's tree reaches the accessibility bus a little after it is shown.
            let elements: AxElement[] = [];
            const deadline = Date.now() + 20_000;
            while (!elements.some((e) => e.name === "OK")) {
                assert.ok(Date.now() < deadline, "the fixture's OK button was never listed");
                try {
                    elements = await actuate.axSnapshot(AX_ID);
                } catch (error) {
                    assert.ok(error instanceof ActuateError, String(error));
                    await new Promise((resolve) => setTimeout(resolve, 50)); // between two looks
                }
            }
            const ok = elements.find((e) => e.name === "OK")!;
            assert.deepEqual({ role: ok.role, enabled: ok.enabled }, { role: "AXButton", enabled: true });
            assert.equal(elements.find((e) => e.name === "Delete")?.enabled, false);

            let seen = fixture.lines.length;
            assert.equal(await actuate.axPerform({ bundleId: AX_ID, ref: ok.ref, expect: "OK" }), "pressed AXButton OK");
            await fixture.waitFor((line) => line === "activated OK", 10_000, seen);

            await assert.rejects(actuate.axPerform({ bundleId: AX_ID, ref: ok.ref, expect: "Cancel" }), (error: unknown) => {
                return error instanceof ActuateError && error.text === `the window changed — element ${ok.ref} is now 'OK', not 'Cancel'`;
            });
            await assert.rejects(actuate.axSnapshot("orvts-no-such-application"), (error: unknown) => {
                return error instanceof ActuateError && error.text === "no running application with bundle id orvts-no-such-application";
            });

            const entry = elements.find((e) => e.name === "Search here");
            assert.ok(entry, `no entry in ${JSON.stringify(elements)}`);
            seen = fixture.lines.length;
            await actuate.axPerform({ bundleId: AX_ID, ref: entry.ref, action: "focus", expect: "Search here" });
            await fixture.waitFor((line) => line === "focus entry", 10_000, seen);
            await actuate.type("héllo wörld");
            await fixture.waitFor((line) => line === "text entry héllo wörld", 10_000, seen);

            await actuate.quit();
            assert.deepEqual(await actuate.close(), { code: 0, signal: null, killed: false });
        } finally {
            await actuate.close();
            await fixture.stop("SIGTERM");
        }
    });
});
