// orv-actuate: pointer, keyboard, display and accessibility commands with typed fields
// and replies. The program decides every default and limit; fields left out here are
// left out of the command.

import { EventEmitter } from "node:events";

import { ChildLink, ExitStatus, LaunchOptions } from "./child";
import { ActuateError, ClientError } from "./errors";
import { OutputRecord } from "./framing";

export interface Point {
    x: number;
    y: number;
}

export interface Rect extends Point {
    w: number;
    h: number;
}

export interface Display extends Rect {
    id: number;
    main: boolean;
    // The display's size in pixels.
    pw: number;
    ph: number;
}

export interface Topology {
    count: number;
    main: Rect;
    displays: Display[];
}

export interface PointerMove {
    requested: Point;
    // (-1, -1) when the pointer position cannot be read.
    observed: Point;
}

export interface AxElement {
    ref: number;
    role: string;
    name: string;
    enabled: boolean;
}

export type MouseButton = "left" | "right" | "middle";
export type AxAction = "press" | "focus" | "setValue";

export interface ClickOptions extends Point {
    button?: MouseButton;
    count?: number;
}

export interface DragOptions {
    x1: number;
    y1: number;
    x2: number;
    y2: number;
}

export interface ScrollOptions extends Point {
    dx?: number;
    dy?: number;
}

export interface KeyOptions {
    // A macOS virtual key code and modifier mask, as the README's "Key mapping" reads them.
    keycode: number;
    flags?: number;
}

export interface AxPerformOptions {
    bundleId: string;
    ref: number;
    action?: AxAction;
    // The element's name as the snapshot gave it: the program refuses when it changed.
    expect?: string;
    text?: string;
}

export interface ActuateLaunchOptions extends LaunchOptions {
    readyTimeoutMs?: number;
}

// Emits "diagnostic" (a line of standard error), "unmatched" (a record that answers no
// request) and "end" (the output has ended).
export class ActuateClient extends EventEmitter {
    private constructor(readonly link: ChildLink) {
        super();
        link.on("diagnostic", (line: string) => this.emit("diagnostic", line));
        link.once("outputEnd", () => this.emit("end"));
    }

    // Starts the program and resolves once it has written its ready line.
    static async launch(program = "orv-actuate", options: ActuateLaunchOptions = {}): Promise<ActuateClient> {
        const link = new ChildLink(program, options);
        const readyTimeoutMs = options.readyTimeoutMs ?? 10_000;
        const ready = new Promise<void>((resolve, reject) => {
            const timer = setTimeout(() => {
                finish();
                reject(new ClientError("timeout", `${program} wrote no ready line within ${readyTimeoutMs} ms`));
            }, readyTimeoutMs);
            const onRecord = (record: OutputRecord) => {
                if (record.kind === "message" && record.value.ready === true) {
                    finish();
                    resolve();
                }
            };
            const onEnd = () => {
                finish();
                reject(new ClientError("exited", `${program} ended before its ready line`));
            };
            const finish = () => {
                clearTimeout(timer);
                link.off("record", onRecord);
                link.off("outputEnd", onEnd);
            };
            link.on("record", onRecord);
            link.on("outputEnd", onEnd);
        });
        try {
            await link.started();
            await ready;
        } catch (error) {
            await link.close(1_000);
            throw error;
        }
        const client = new ActuateClient(link);
        link.on("record", (record: OutputRecord) => client.emit("unmatched", record));
        return client;
    }

    async ping(): Promise<void> {
        await this.ask({ cmd: "ping" });
    }

    async cursor(): Promise<Point> {
        return point((await this.ask({ cmd: "cursor" })).observed);
    }

    async topology(): Promise<Topology> {
        const reply = await this.ask({ cmd: "topology" });
        return {
            count: num(reply.count),
            main: rect(reply.main),
            displays: Array.isArray(reply.displays) ? reply.displays.map(display) : [],
        };
    }

    async move(to: Point): Promise<PointerMove> {
        return pointerMove(await this.ask({ cmd: "move", x: to.x, y: to.y }));
    }

    async click(options: ClickOptions): Promise<PointerMove> {
        return pointerMove(await this.ask({ cmd: "click", ...options }));
    }

    async drag(options: DragOptions): Promise<PointerMove> {
        return pointerMove(await this.ask({ cmd: "drag", ...options }));
    }

    async scroll(options: ScrollOptions): Promise<void> {
        await this.ask({ cmd: "scroll", ...options });
    }

    async type(text: string, timeoutMs?: number): Promise<void> {
        await this.ask({ cmd: "type", text }, timeoutMs);
    }

    async key(options: KeyOptions): Promise<void> {
        await this.ask({ cmd: "key", ...options });
    }

    async axSnapshot(bundleId: string, timeoutMs?: number): Promise<AxElement[]> {
        const reply = await this.ask({ cmd: "axSnapshot", bundleId }, timeoutMs);
        return Array.isArray(reply.elements) ? reply.elements.map(element) : [];
    }

    // Resolves with the program's "performed" text, e.g. "pressed AXButton Start meeting".
    async axPerform(options: AxPerformOptions, timeoutMs?: number): Promise<string> {
        const reply = await this.ask({ cmd: "axPerform", ...options }, timeoutMs);
        return typeof reply.performed === "string" ? reply.performed : "";
    }

    // The program answers, then exits; close() collects it.
    async quit(): Promise<void> {
        await this.ask({ cmd: "quit" });
    }

    close(graceMs?: number): Promise<ExitStatus> {
        return this.link.close(graceMs);
    }

    private async ask(fields: Record<string, unknown>, timeoutMs?: number): Promise<Record<string, unknown>> {
        const reply = await this.link.request(withoutUndefined(fields), timeoutMs);
        if (reply.ok !== true) {
            throw new ActuateError(typeof reply.error === "string" ? reply.error : "");
        }
        return reply;
    }
}

function withoutUndefined(fields: Record<string, unknown>): Record<string, unknown> {
    return Object.fromEntries(Object.entries(fields).filter(([, value]) => value !== undefined));
}

function field(value: unknown): Record<string, unknown> {
    return typeof value === "object" && value !== null ? (value as Record<string, unknown>) : {};
}

function num(value: unknown): number {
    return typeof value === "number" ? value : NaN;
}

function point(value: unknown): Point {
    const v = field(value);
    return { x: num(v.x), y: num(v.y) };
}

function rect(value: unknown): Rect {
    const v = field(value);
    return { ...point(v), w: num(v.w), h: num(v.h) };
}

function display(value: unknown): Display {
    const v = field(value);
    return { ...rect(v), id: num(v.id), main: v.main === true, pw: num(v.pw), ph: num(v.ph) };
}

function pointerMove(reply: Record<string, unknown>): PointerMove {
    return { requested: point(reply.requested), observed: point(reply.observed) };
}

function element(value: unknown): AxElement {
    const v = field(value);
    return {
        ref: num(v.ref),
        role: typeof v.role === "string" ? v.role : "",
        name: typeof v.name === "string" ? v.name : "",
        enabled: v.enabled === true,
    };
}
