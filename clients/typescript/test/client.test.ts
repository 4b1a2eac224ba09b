// The clients against a scripted fake program (fake_program.ts) over real pipes.
import { strict as assert } from "node:assert";
import { chmodSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { after, afterEach, describe, it } from "node:test";

import { ActuateClient, ActuateError, ClientError, ListenClient, ListenError, ListenOutput } from "../src/index";
import { trickyPayload } from "./payload";

const FAKE = join(__dirname, "fake_program.js");
chmodSync(FAKE, 0o755);
const folder = mkdtempSync(join(tmpdir(), "orv-ts-client-"));
after(() => rmSync(folder, { recursive: true, force: true }));
let runs = 0;

// Every client a test starts is closed after it, passed or failed, so that no child
// outlives its test.
const opened: { close(graceMs?: number): Promise<unknown> }[] = [];
afterEach(async () => {
    await Promise.all(opened.splice(0).map((client) => client.close(1_000)));
});

async function listenTo(env: NodeJS.ProcessEnv): Promise<ListenClient> {
    const client = await ListenClient.launch(FAKE, { env });
    opened.push(client);
    return client;
}

async function actuateWith(env: NodeJS.ProcessEnv): Promise<ActuateClient> {
    const client = await ActuateClient.launch(FAKE, { env });
    opened.push(client);
    return client;
}

function fake(mode: string): { env: NodeJS.ProcessEnv; log: string } {
    const log = join(folder, `run-${++runs}.log`);
    return { env: { ...process.env, ORV_FAKE_MODE: mode, ORV_FAKE_LOG: log }, log };
}

function commandsSent(log: string): Record<string, unknown>[] {
    return readFileSync(log, "utf8")
        .split("\n")
        .filter((line) => line !== "")
        .map((line) => JSON.parse(line) as Record<string, unknown>)
        .filter((value) => !("pid" in value));
}

// The fake program writes its pid first thing, which a busy machine can delay past the
// moment a test asks for it: the log is read again until it holds the pid, for at most
// `waitMs`; undefined when it never did (a child killed before it ran that far).
async function pidOf(log: string, waitMs = 10_000): Promise<number | undefined> {
    const deadline = Date.now() + waitMs;
    for (;;) {
        let first = "";
        try {
            first = readFileSync(log, "utf8").split("\n")[0];
        } catch {
            // not written yet
        }
        if (first !== "") {
            return JSON.parse(first).pid as number;
        }
        if (Date.now() > deadline) {
            return undefined;
        }
        await sleep(20);
    }
}

function isRunning(pid: number): boolean {
    try {
        process.kill(pid, 0);
        return true;
    } catch {
        return false;
    }
}

async function collect(client: ListenClient): Promise<ListenOutput[]> {
    const outputs: ListenOutput[] = [];
    for await (const output of client.outputs()) {
        outputs.push(output);
    }
    return outputs;
}

// Every wait is bounded: a test that hangs fails at its timeout.
describe("ListenClient", { timeout: 60_000 }, () => {
    it("delivers frames and events as the program wrote them, cut into chunks", async () => {
        const { env, log } = fake("listen");
        const client = await listenTo(env);
        const heard: string[] = [];
        client.on("speechStart", (atMs: number) => heard.push(`start ${atMs}`));
        client.on("audio", (pcm: Buffer) => heard.push(`audio ${pcm.length}`));
        const outputs = collect(client);
        assert.deepEqual(await client.probe(), { permission: "granted" });
        await client.start({ bundleId: "weekly-sync", windowTitleHint: "Standup" });
        await client.stop();
        const got = await outputs;
        assert.deepEqual(got, [
            { type: "speechStart", atMs: 0 },
            { type: "audio", pcm: trickyPayload(8000) },
            { type: "speechEnd", atMs: 250 },
            { type: "audio", pcm: trickyPayload(10) },
            { type: "audio", pcm: trickyPayload(3) },
        ]);
        assert.deepEqual(heard, ["start 0", "audio 8000", "audio 10", "audio 3"]);
        assert.deepEqual(await client.close(), { code: 0, signal: null, killed: false });
        const sent = commandsSent(log);
        assert.deepEqual(sent, [
            { cmd: "probe", id: 1 },
            { cmd: "start", bundleId: "weekly-sync", windowTitleHint: "Standup", id: 2 },
            { cmd: "stop", id: 3 },
        ]);
    });

    it("turns error replies and streamStopped into ListenError values", async () => {
        const absent = await listenTo(fake("listen").env);
        await assert.rejects(absent.start({ bundleId: "absent" }), (error: unknown) => {
            assert.ok(error instanceof ListenError);
            assert.equal(error.code, "APP_NOT_RUNNING");
            assert.equal(error.detail, "absent");
            return true;
        });
        await absent.close();

        const stopped = await listenTo(fake("stopped").env);
        const outputs = collect(stopped);
        await stopped.start({ bundleId: "weekly-sync" });
        const got = await outputs;
        assert.equal(got.length, 1);
        const last = got[0];
        assert.ok(last.type === "streamStopped" && last.error instanceof ListenError);
        assert.equal(last.error.code, "SOURCE_GONE");
        assert.equal(last.error.detail, undefined);
        // The program has gone: a request now fails at once instead of waiting.
        await assert.rejects(stopped.probe(), (error: unknown) => error instanceof ClientError && error.kind === "exited");
        await stopped.close();
    });

    it("matches replies to requests by id, whatever their order, and ignores strays", async () => {
        const client = await listenTo(fake("reverse").env);
        const [first, second] = await Promise.all([client.probe(), client.probe()]);
        assert.deepEqual([first.permission, second.permission], ["granted", "denied"]);
        await client.close();
    });

    it("reports lines that are no records and stops at a frame header it cannot read", async () => {
        const client = await listenTo(fake("malformed").env);
        const outputs: ListenOutput[] = [];
        client.on("output", (output: ListenOutput) => outputs.push(output));
        assert.deepEqual(await client.probe(), { permission: "denied" });
        assert.equal(outputs.length, 3);
        assert.ok(outputs.every((o) => o.type === "other" && typeof o.malformed === "string"));
        await assert.rejects(client.start({ bundleId: "x" }), (error: unknown) => {
            return error instanceof ClientError && error.kind === "malformed" && /AUD 12x/.test(error.message);
        });
        await assert.rejects(client.probe(), (error: unknown) => error instanceof ClientError && error.kind === "malformed");
        await client.close();
    });

    it("fails the request that waits when the output ends inside a frame", async () => {
        const client = await listenTo(fake("cut").env);
        const outputs = collect(client);
        await client.start({ bundleId: "x" });
        await assert.rejects(client.stop(), (error: unknown) => {
            return error instanceof ClientError && error.kind === "malformed" && /7900 byte\(s\) short of a frame/.test(error.message);
        });
        const got = await outputs;
        assert.equal(got.length, 1);
        assert.ok(got[0].type === "other" && /short of a frame/.test(got[0].malformed ?? ""));
        await client.close();
    });

    it("bounds a request and kills a child that does not end when its input closes", async () => {
        const { env, log } = fake("silent");
        const client = await listenTo(env);
        await assert.rejects(client.probe(200), (error: unknown) => error instanceof ClientError && error.kind === "timeout");
        const pid = await pidOf(log);
        assert.ok(pid !== undefined, "the fake program never started");
        assert.deepEqual(await client.close(300), { code: null, signal: "SIGKILL", killed: true });
        assert.equal(isRunning(pid), false);
        await assert.rejects(client.probe(), (error: unknown) => error instanceof ClientError);
    });

    it("reports a program that cannot be started", async () => {
        await assert.rejects(ListenClient.launch(join(folder, "no-such-program")), (error: unknown) => {
            return error instanceof ClientError && error.kind === "spawn";
        });
    });
});

describe("ActuateClient", { timeout: 60_000 }, () => {
    it("sends every command with its typed fields and reads the typed replies", async () => {
        const { env, log } = fake("actuate");
        const client = await actuateWith(env);
        const observed = { x: 1.5, y: 2.5 };
        await client.ping();
        assert.deepEqual(await client.cursor(), observed);
        assert.deepEqual(await client.move({ x: 10, y: 20 }), { requested: { x: 10, y: 20 }, observed });
        assert.deepEqual(await client.click({ x: 3, y: 4, button: "right", count: 2 }), {
            requested: { x: 3, y: 4 },
            observed,
        });
        assert.deepEqual(await client.drag({ x1: 1, y1: 2, x2: 30, y2: 40 }), { requested: { x: 30, y: 40 }, observed });
        await client.scroll({ x: 5, y: 6, dy: -3 });
        await client.type("héllo\n");
        await client.key({ keycode: 36, flags: 0x100000 });
        const topology = await client.topology();
        assert.equal(topology.count, 2);
        assert.deepEqual(topology.main, { x: 0, y: 0, w: 800, h: 600 });
        assert.deepEqual(topology.displays[1], { id: 2, x: 800, y: 0, w: 1024, h: 768, main: false, pw: 1024, ph: 768 });
        assert.deepEqual(await client.axSnapshot("weekly-sync"), [
            { ref: 0, role: "AXButton", name: "Start meeting", enabled: true },
        ]);
        assert.equal(
            await client.axPerform({ bundleId: "weekly-sync", ref: 0, expect: "Start meeting" }),
            "pressed AXButton Start meeting",
        );
        await client.quit();
        assert.deepEqual(await client.close(), { code: 0, signal: null, killed: false });
        assert.deepEqual(commandsSent(log), [
            { cmd: "ping", id: 1 },
            { cmd: "cursor", id: 2 },
            { cmd: "move", x: 10, y: 20, id: 3 },
            { cmd: "click", x: 3, y: 4, button: "right", count: 2, id: 4 },
            { cmd: "drag", x1: 1, y1: 2, x2: 30, y2: 40, id: 5 },
            { cmd: "scroll", x: 5, y: 6, dy: -3, id: 6 },
            { cmd: "type", text: "héllo\n", id: 7 },
            { cmd: "key", keycode: 36, flags: 0x100000, id: 8 },
            { cmd: "topology", id: 9 },
            { cmd: "axSnapshot", bundleId: "weekly-sync", id: 10 },
            { cmd: "axPerform", bundleId: "weekly-sync", ref: 0, expect: "Start meeting", id: 11 },
            { cmd: "quit", id: 12 },
        ]);
    });

    it("turns an error reply into an ActuateError with the program's text", async () => {
        const client = await actuateWith(fake("actuate").env);
        const diagnostics: string[] = [];
        client.on("diagnostic", (line: string) => diagnostics.push(line));
        await assert.rejects(client.axSnapshot("gone"), (error: unknown) => {
            assert.ok(error instanceof ActuateError);
            assert.equal(error.text, "no running application with bundle id gone");
            return true;
        });
        // Still usable after an error reply.
        await client.ping();
        await client.close();
        assert.deepEqual(client.link.recentDiagnostics, ["[orv-actuate] a diagnostic before the ready line"]);
    });

    it("bounds the wait for the ready line and kills the child that never wrote it", async () => {
        const { env, log } = fake("silent");
        await assert.rejects(ActuateClient.launch(FAKE, { env, readyTimeoutMs: 200 }), (error: unknown) => {
            return error instanceof ClientError && error.kind === "timeout";
        });
        // Killed before it wrote its pid, or killed after: either way no longer running.
        const pid = await pidOf(log, 1000);
        assert.ok(pid === undefined || !isRunning(pid));
    });
});
