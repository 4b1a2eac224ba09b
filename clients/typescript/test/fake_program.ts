#!/usr/bin/env node
// A scripted stand-in for orv-listen and orv-actuate that the client's tests start as
// their child. ORV_FAKE_MODE picks the script; every command read is appended to
// ORV_FAKE_LOG as one JSON line (the first line is {"pid":N}).
//   listen     answers probe/start/stop; a capture writes frames whose payload holds
//              newlines, braces and "AUD" headers, each record cut into several writes
//   reverse    holds probes until two have come, then answers a stray id and both in
//              reverse order: the first "granted", the second "denied"
//   stopped    start is answered, then the capture ends with streamStopped
//   malformed  probe's reply follows lines that are no records; start's is preceded
//              by a frame header nobody can read
//   cut        start is answered, then the output ends inside a frame
//   actuate    a ready line, then replies as orv-actuate's
//   silent     answers nothing and keeps running after its input ends

import { appendFileSync } from "node:fs";
import { setTimeout as sleep } from "node:timers/promises";

import { trickyPayload } from "./payload";

const mode = process.env.ORV_FAKE_MODE ?? "";
const log = process.env.ORV_FAKE_LOG;
if (log) {
    appendFileSync(log, JSON.stringify({ pid: process.pid }) + "\n");
}

type Command = Record<string, unknown>;

// Writes `data` in pieces cut at `cuts`, one write each, with a pause between, so that
// the reader gets them as separate chunks.
async function writeCut(data: Buffer, cuts: number[] = []): Promise<void> {
    let start = 0;
    for (const cut of [...cuts, data.length]) {
        await new Promise<void>((resolve) => process.stdout.write(data.subarray(start, cut), () => resolve()));
        start = cut;
        await sleep(5);
    }
}

function line(value: unknown): Buffer {
    return Buffer.from(JSON.stringify(value) + "\n");
}

function frame(payload: Buffer): Buffer {
    return Buffer.concat([Buffer.from(`AUD ${payload.length}\n`), payload]);
}

const held: Command[] = [];

async function listen(command: Command): Promise<void> {
    const id = command.id;
    switch (command.cmd) {
        case "probe":
            await writeCut(line({ id, ok: true, permission: "granted" }));
            return;
        case "start":
            if (command.bundleId === "absent") {
                await writeCut(line({ id, ok: false, error: "APP_NOT_RUNNING", detail: "absent" }));
                return;
            }
            await writeCut(line({ id, ok: true }), [3]);
            await writeCut(line({ atMs: 0, evt: "speechStart" }));
            await writeCut(frame(trickyPayload(8000)), [2, 9, 10, 4000]);
            await writeCut(Buffer.concat([line({ atMs: 250, evt: "speechEnd" }), frame(trickyPayload(10))]), [30]);
            return;
        case "stop":
            await writeCut(Buffer.concat([frame(trickyPayload(3)), line({ id, ok: true })]), [5]);
            process.exit(0);
        default:
            await writeCut(line({ id, ok: false, error: "UNKNOWN_CMD", detail: String(command.cmd ?? "") }));
    }
}

async function reverse(command: Command): Promise<void> {
    held.push(command);
    if (held.length < 2) {
        return;
    }
    const [first, second] = held.splice(0, 2);
    await writeCut(line({ id: 999, ok: true, permission: "denied" }));
    await writeCut(line({ id: second.id, ok: true, permission: "denied" }));
    await writeCut(line({ id: first.id, ok: true, permission: "granted" }));
}

async function stopped(command: Command): Promise<void> {
    await writeCut(line({ id: command.id, ok: true }));
    await writeCut(line({ error: "SOURCE_GONE", evt: "streamStopped" }));
    process.exit(0);
}

async function malformed(command: Command): Promise<void> {
    if (command.cmd === "probe") {
        await writeCut(Buffer.from("not json\n[1,2]\n\xff\xfe{}\n\n", "latin1"));
        await writeCut(line({ id: command.id, ok: true, permission: "denied" }));
        return;
    }
    await writeCut(Buffer.from("AUD 12x\n"));
    await writeCut(line({ id: command.id, ok: true }));
}

async function cut(command: Command): Promise<void> {
    if (command.cmd === "start") {
        await writeCut(line({ id: command.id, ok: true }));
        await writeCut(Buffer.concat([Buffer.from("AUD 8000\n"), trickyPayload(100)]));
        process.exit(0);
    }
}

function actuateReply(command: Command): Command {
    const id = command.id;
    const observed = { x: 1.5, y: 2.5 };
    switch (command.cmd) {
        case "ping":
        case "type":
        case "key":
        case "scroll":
        case "quit":
            return { id, ok: true };
        case "cursor":
            return { id, ok: true, observed };
        case "move":
        case "click":
            return { id, ok: true, requested: { x: command.x, y: command.y }, observed };
        case "drag":
            return { id, ok: true, requested: { x: command.x2, y: command.y2 }, observed };
        case "topology":
            return {
                id,
                ok: true,
                count: 2,
                main: { x: 0, y: 0, w: 800, h: 600 },
                displays: [
                    { id: 1, x: 0, y: 0, w: 800, h: 600, main: true, pw: 1600, ph: 1200 },
                    { id: 2, x: 800, y: 0, w: 1024, h: 768, main: false, pw: 1024, ph: 768 },
                ],
            };
        case "axSnapshot":
            if (command.bundleId === "gone") {
                return { id, ok: false, error: "no running application with bundle id gone" };
            }
            return { id, ok: true, elements: [{ ref: 0, role: "AXButton", name: "Start meeting", enabled: true }] };
        case "axPerform":
            return { id, ok: true, performed: `pressed AXButton ${String(command.expect)}` };
        default:
            return { id, ok: false, error: `unknown cmd ${String(command.cmd)}` };
    }
}

async function actuate(command: Command): Promise<void> {
    await writeCut(line(actuateReply(command)), [1]);
    if (command.cmd === "quit") {
        process.exit(0);
    }
}

const handlers: Record<string, (command: Command) => Promise<void>> = {
    listen,
    reverse,
    stopped,
    malformed,
    cut,
    actuate,
};

async function main(): Promise<void> {
    if (mode === "silent") {
        setInterval(() => {}, 1000);
        process.stdin.resume();
        return;
    }
    const handle = handlers[mode];
    if (!handle) {
        process.stderr.write(`unknown ORV_FAKE_MODE ${mode}\n`);
        process.exit(2);
    }
    if (mode === "actuate") {
        process.stderr.write("[orv-actuate] a diagnostic before the ready line\n");
        await writeCut(line({ ready: true }), [4]);
    }
    let partial = "";
    let queue = Promise.resolve();
    process.stdin.on("data", (chunk: Buffer) => {
        const lines = (partial + chunk.toString("utf8")).split("\n");
        partial = lines.pop() ?? "";
        for (const text of lines) {
            if (log) {
                appendFileSync(log, text + "\n");
            }
            const command = JSON.parse(text) as Command;
            queue = queue.then(() => handle(command));
        }
    });
    process.stdin.on("end", () => {
        queue.then(() => process.exit(0));
    });
}

void main();
