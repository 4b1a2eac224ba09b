// orv-listen: probe, start, stop, and its output (PCM frames and events) as it arrives.

import { EventEmitter } from "node:events";

import { ChildLink, ExitStatus, LaunchOptions } from "./child";
import { ListenError } from "./errors";
import { OutputRecord } from "./framing";
import { OutputQueue } from "./queue";

export type ListenOutput =
    // 16 kHz, 16-bit signed little-endian mono PCM; 8000 bytes except maybe the last.
    | { type: "audio"; pcm: Buffer }
    | { type: "speechStart"; atMs: number }
    | { type: "speechEnd"; atMs: number }
    // The capture ended without "stop"; its last output.
    | { type: "streamStopped"; error: ListenError }
    // A record the client does not know: an event added later, a JSON line without
    // meaning here, or bytes that are not a record.
    | { type: "other"; message?: Record<string, unknown>; malformed?: string };

export interface StartOptions {
    bundleId: string;
    windowTitleHint?: string;
}

export interface ListenLaunchOptions extends LaunchOptions {
    // How many outputs wait for the iterator before the oldest are dropped; without it
    // every output is kept until read.
    queueCapacity?: number;
}

// The capture may take up to the program's own 15 s start limit to answer.
const START_TIMEOUT_MS = 20_000;

// Emits "output" (every ListenOutput), "audio" (pcm), "speechStart" / "speechEnd"
// (atMs), "streamStopped" (ListenError), "diagnostic" (a line of standard error) and
// "end" (the output has ended).
export class ListenClient extends EventEmitter {
    private readonly queue: OutputQueue<ListenOutput>;

    private constructor(
        readonly link: ChildLink,
        queueCapacity: number,
    ) {
        super();
        this.queue = new OutputQueue(queueCapacity);
        link.on("record", (record: OutputRecord) => this.receive(record));
        link.on("diagnostic", (line: string) => this.emit("diagnostic", line));
        link.once("outputEnd", () => {
            this.queue.end();
            this.emit("end");
        });
    }

    static async launch(program = "orv-listen", options: ListenLaunchOptions = {}): Promise<ListenClient> {
        const capacity = options.queueCapacity ?? Number.POSITIVE_INFINITY;
        const client = new ListenClient(new ChildLink(program, options), capacity);
        await client.link.started();
        return client;
    }

    async probe(timeoutMs?: number): Promise<{ permission: "granted" | "denied" }> {
        const reply = await this.ask({ cmd: "probe" }, timeoutMs);
        return { permission: reply.permission === "granted" ? "granted" : "denied" };
    }

    async start(options: StartOptions, timeoutMs = START_TIMEOUT_MS): Promise<void> {
        const fields: Record<string, unknown> = { cmd: "start", bundleId: options.bundleId };
        if (options.windowTitleHint !== undefined) {
            fields.windowTitleHint = options.windowTitleHint;
        }
        await this.ask(fields, timeoutMs);
    }

    // Answered after the last frame (and a pending speechEnd); the program then exits.
    async stop(timeoutMs?: number): Promise<void> {
        await this.ask({ cmd: "stop" }, timeoutMs);
    }

    // Every output from launch on, in order, until the program's output ends. One
    // consumer; outputs nobody read are all kept (no audio is lost) unless the launch
    // options set a queue capacity, past which the oldest are dropped and counted.
    outputs(): AsyncIterableIterator<ListenOutput> {
        return this.queue;
    }

    get droppedOutputs(): number {
        return this.queue.dropped;
    }

    close(graceMs?: number): Promise<ExitStatus> {
        return this.link.close(graceMs);
    }

    private async ask(fields: Record<string, unknown>, timeoutMs?: number): Promise<Record<string, unknown>> {
        const reply = await this.link.request(fields, timeoutMs);
        if (reply.ok !== true) {
            throw listenError(reply.error, reply.detail);
        }
        return reply;
    }

    private receive(record: OutputRecord): void {
        const output = toOutput(record);
        this.queue.push(output);
        this.emit("output", output);
        switch (output.type) {
            case "audio":
                this.emit("audio", output.pcm);
                break;
            case "speechStart":
            case "speechEnd":
                this.emit(output.type, output.atMs);
                break;
            case "streamStopped":
                this.emit("streamStopped", output.error);
                break;
            default:
                break;
        }
    }
}

function listenError(code: unknown, detail: unknown): ListenError {
    return new ListenError(typeof code === "string" ? code : "", typeof detail === "string" ? detail : undefined);
}

function toOutput(record: OutputRecord): ListenOutput {
    if (record.kind === "audio") {
        return { type: "audio", pcm: record.pcm };
    }
    if (record.kind === "malformed") {
        return { type: "other", malformed: record.reason };
    }
    const message = record.value;
    switch (message.evt) {
        case "speechStart":
        case "speechEnd":
            if (typeof message.atMs === "number") {
                return { type: message.evt, atMs: message.atMs };
            }
            break;
        case "streamStopped":
            return { type: "streamStopped", error: listenError(message.error, message.detail) };
        default:
            break;
    }
    return { type: "other", message };
}
