// Splits a program's standard output into its records: JSON lines and orv-listen's PCM
// frames ("AUD <n>\n" followed by exactly n raw bytes). The output is bytes, not text:
// a frame's payload may hold any byte, a newline included, so it is never decoded.

export type OutputRecord =
    | { kind: "message"; value: Record<string, unknown> }
    | { kind: "audio"; pcm: Buffer }
    // `fatal`: the reader cannot tell where the next record starts (a frame header it
    // cannot read), so it reads nothing more.
    | { kind: "malformed"; reason: string; fatal: boolean };

export interface ReaderLimits {
    // Longest JSON line kept; a longer one is skipped up to its newline.
    maxLineBytes: number;
    // Largest frame payload accepted.
    maxFrameBytes: number;
}

export const DEFAULT_LIMITS: ReaderLimits = {
    maxLineBytes: 64 * 1024 * 1024,
    maxFrameBytes: 1024 * 1024,
};

const NEWLINE = 0x0a;
const FRAME_HEADER = /^AUD (0|[1-9][0-9]{0,9})$/;

type State =
    | { name: "line" }
    | { name: "skipLine" }
    | { name: "frame"; size: number }
    | { name: "broken" };

export class OutputReader {
    private pending: Buffer = Buffer.alloc(0);
    private state: State = { name: "line" };
    private readonly decoder = new TextDecoder("utf-8", { fatal: true });

    constructor(private readonly limits: ReaderLimits = DEFAULT_LIMITS) {}

    // Every record that `chunk` completes, in order.
    push(chunk: Buffer): OutputRecord[] {
        if (this.state.name === "broken") {
            return [];
        }
        this.pending = this.pending.length === 0 ? chunk : Buffer.concat([this.pending, chunk]);
        const records: OutputRecord[] = [];
        let offset = 0;
        for (;;) {
            if (this.isBroken()) {
                this.pending = Buffer.alloc(0);
                return records;
            }
            if (this.state.name === "frame") {
                const size = this.state.size;
                if (this.pending.length - offset < size) {
                    break;
                }
                // A copy, so that a consumer that keeps the frame does not keep the chunk.
                records.push({ kind: "audio", pcm: Buffer.from(this.pending.subarray(offset, offset + size)) });
                offset += size;
                this.state = { name: "line" };
                continue;
            }
            const end = this.pending.indexOf(NEWLINE, offset);
            if (end < 0) {
                if (this.state.name === "line" && this.pending.length - offset > this.limits.maxLineBytes) {
                    records.push({ kind: "malformed", reason: "line longer than the limit", fatal: false });
                    this.state = { name: "skipLine" };
                }
                if (this.state.name === "skipLine") {
                    offset = this.pending.length;
                }
                break;
            }
            const line = this.pending.subarray(offset, end);
            offset = end + 1;
            if (this.state.name === "skipLine") {
                this.state = { name: "line" };
                continue;
            }
            if (line.length > this.limits.maxLineBytes) {
                records.push({ kind: "malformed", reason: "line longer than the limit", fatal: false });
                continue;
            }
            const record = this.readLine(line);
            if (record) {
                records.push(record);
            }
        }
        this.pending = this.pending.subarray(offset);
        return records;
    }

    private isBroken(): boolean {
        return this.state.name === "broken";
    }

    // The output has ended: a record cut short is reported.
    end(): OutputRecord[] {
        const state = this.state;
        const left = this.pending.length;
        this.pending = Buffer.alloc(0);
        this.state = { name: "broken" };
        if (state.name === "frame") {
            return [{ kind: "malformed", reason: `output ended ${state.size - left} byte(s) short of a frame`, fatal: true }];
        }
        if (state.name === "line" && left > 0) {
            return [{ kind: "malformed", reason: "output ended inside a line", fatal: true }];
        }
        return [];
    }

    private readLine(line: Buffer): OutputRecord | undefined {
        if (line.length === 0) {
            return undefined;
        }
        if (line[0] === 0x41 /* 'A' */ && line.subarray(0, 4).toString("latin1") === "AUD ") {
            const match = FRAME_HEADER.exec(line.toString("latin1"));
            const size = match ? Number(match[1]) : NaN;
            if (!match || size > this.limits.maxFrameBytes) {
                this.state = { name: "broken" };
                return { kind: "malformed", reason: `unreadable frame header '${printable(line)}'`, fatal: true };
            }
            this.state = { name: "frame", size };
            return undefined;
        }
        let text: string;
        try {
            text = this.decoder.decode(line);
        } catch {
            return { kind: "malformed", reason: "line is not UTF-8", fatal: false };
        }
        let value: unknown;
        try {
            value = JSON.parse(text);
        } catch {
            return { kind: "malformed", reason: `line is not JSON: '${printable(line)}'`, fatal: false };
        }
        if (typeof value !== "object" || value === null || Array.isArray(value)) {
            return { kind: "malformed", reason: `line is not a JSON object: '${printable(line)}'`, fatal: false };
        }
        return { kind: "message", value: value as Record<string, unknown> };
    }
}

function printable(line: Buffer): string {
    const head = line.subarray(0, 80).toString("latin1");
    return head.replace(/[^\x20-\x7e]/g, "?") + (line.length > 80 ? "..." : "");
}
