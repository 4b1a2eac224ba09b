// One program run as a child process: its standard input written one JSON line per
// command, its standard output read as records, replies matched to their request by
// `id`. What a reply or any other record means is left to the program's client.

import { ChildProcess, spawn } from "node:child_process";
import { EventEmitter } from "node:events";

import { ClientError } from "./errors";
import { DEFAULT_LIMITS, OutputReader, OutputRecord, ReaderLimits } from "./framing";

export interface LaunchOptions {
    // The program's environment; the host's own when left out.
    env?: NodeJS.ProcessEnv;
    // How long a request waits for its reply unless the call says otherwise.
    requestTimeoutMs?: number;
    limits?: ReaderLimits;
}

export interface ExitStatus {
    code: number | null;
    signal: NodeJS.Signals | null;
    // The child did not end within the grace time and was killed.
    killed: boolean;
}

interface Pending {
    resolve(reply: Record<string, unknown>): void;
    reject(error: Error): void;
    timer: NodeJS.Timeout;
}

const DIAGNOSTIC_LINE_LIMIT = 64 * 1024;
const RECENT_DIAGNOSTICS = 50;

export class ChildLink extends EventEmitter {
    readonly process: ChildProcess;
    readonly requestTimeoutMs: number;
    private readonly reader: OutputReader;
    private readonly pending = new Map<number, Pending>();
    private nextId = 1;
    private closing = false;
    private failure: ClientError | undefined;
    private readonly exitStatus: Promise<{ code: number | null; signal: NodeJS.Signals | null }>;
    private stderrPartial = "";
    // The last lines of standard error, for messages about a child that failed.
    readonly recentDiagnostics: string[] = [];

    // Emits "record" (every record that is not a matched reply), "diagnostic" (each line
    // of standard error), "outputEnd" (standard output has ended).
    constructor(program: string, options: LaunchOptions = {}) {
        super();
        this.requestTimeoutMs = options.requestTimeoutMs ?? 30_000;
        this.reader = new OutputReader(options.limits ?? DEFAULT_LIMITS);
        this.process = spawn(program, [], { env: options.env ?? process.env, stdio: ["pipe", "pipe", "pipe"] });
        this.exitStatus = new Promise((resolve) => {
            this.process.once("exit", (code, signal) => resolve({ code, signal }));
            this.process.once("error", () => resolve({ code: null, signal: null }));
        });
        this.process.once("error", (error) => this.fail(new ClientError("spawn", `cannot run ${program}: ${error.message}`)));
        this.process.stdin!.on("error", () => {
            // EPIPE once the child is gone; the exit or the output's end reports it.
        });
        this.process.stdout!.on("data", (chunk: Buffer) => this.deliver(this.reader.push(chunk)));
        this.process.stdout!.once("end", () => {
            this.deliver(this.reader.end());
            this.fail(new ClientError("exited", `${program} closed its output`));
            this.emit("outputEnd");
        });
        this.process.stderr!.on("data", (chunk: Buffer) => this.readDiagnostics(chunk));
    }

    // Resolves once the child runs; rejects with a "spawn" ClientError if it cannot.
    started(): Promise<void> {
        if (this.process.pid !== undefined) {
            return Promise.resolve();
        }
        return new Promise((resolve, reject) => {
            this.process.once("spawn", () => resolve());
            this.process.once("error", (error) => reject(new ClientError("spawn", error.message)));
        });
    }

    // Sends `fields` with a fresh `id` and resolves with the reply that carries it.
    request(fields: Record<string, unknown>, timeoutMs = this.requestTimeoutMs): Promise<Record<string, unknown>> {
        if (this.failure) {
            return Promise.reject(this.failure);
        }
        if (this.closing) {
            return Promise.reject(new ClientError("closed", "the client is closed"));
        }
        const id = this.nextId++;
        const line = JSON.stringify({ ...fields, id }) + "\n";
        return new Promise((resolve, reject) => {
            const timer = setTimeout(() => {
                this.pending.delete(id);
                reject(new ClientError("timeout", `no reply to ${String(fields.cmd)} (id ${id}) within ${timeoutMs} ms`));
            }, timeoutMs);
            this.pending.set(id, { resolve, reject, timer });
            this.process.stdin!.write(line);
        });
    }

    // Ends the child: closes its input (both programs stop on end of input), waits up to
    // `graceMs` for it to exit, then kills it by pid.
    async close(graceMs = 5_000): Promise<ExitStatus> {
        this.closing = true;
        if (this.process.pid === undefined) {
            await this.exitStatus;
            return { code: null, signal: null, killed: false };
        }
        this.process.stdin!.end();
        let status = await withTimeout(this.exitStatus, graceMs);
        let killed = false;
        if (!status) {
            killed = true;
            this.process.kill("SIGKILL");
            status = (await withTimeout(this.exitStatus, 5_000)) ?? { code: null, signal: null };
        }
        this.fail(new ClientError("exited", "the client was closed"));
        return { ...status, killed };
    }

    private deliver(records: OutputRecord[]): void {
        for (const record of records) {
            if (record.kind === "message" && this.settle(record.value)) {
                continue;
            }
            if (record.kind === "malformed" && record.fatal) {
                this.fail(new ClientError("malformed", record.reason));
            }
            this.emit("record", record);
        }
    }

    // A reply is a message with `ok` whose `id` names a request that waits.
    private settle(message: Record<string, unknown>): boolean {
        if (typeof message.ok !== "boolean" || typeof message.id !== "number") {
            return false;
        }
        const waiting = this.pending.get(message.id);
        if (!waiting) {
            return false;
        }
        this.pending.delete(message.id);
        clearTimeout(waiting.timer);
        waiting.resolve(message);
        return true;
    }

    // Every request still waiting fails with `error`, and so does every later one.
    private fail(error: ClientError): void {
        this.failure ??= error;
        for (const [id, waiting] of this.pending) {
            this.pending.delete(id);
            clearTimeout(waiting.timer);
            waiting.reject(error);
        }
    }

    private readDiagnostics(chunk: Buffer): void {
        const lines = (this.stderrPartial + chunk.toString("utf8")).split("\n");
        this.stderrPartial = (lines.pop() ?? "").slice(-DIAGNOSTIC_LINE_LIMIT);
        for (const line of lines) {
            this.recentDiagnostics.push(line);
            if (this.recentDiagnostics.length > RECENT_DIAGNOSTICS) {
                this.recentDiagnostics.shift();
            }
            this.emit("diagnostic", line);
        }
    }
}

function withTimeout<T>(promise: Promise<T>, ms: number): Promise<T | undefined> {
    return new Promise((resolve) => {
        const timer = setTimeout(() => resolve(undefined), ms);
        promise.then((value) => {
            clearTimeout(timer);
            resolve(value);
        });
    });
}
