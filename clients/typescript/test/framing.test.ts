import { strict as assert } from "node:assert";
import { describe, it } from "node:test";

import { OutputReader, OutputRecord } from "../src/framing";
import { trickyPayload } from "./payload";

function readAll(chunks: Buffer[], reader = new OutputReader()): OutputRecord[] {
    const records = chunks.flatMap((chunk) => reader.push(chunk));
    return [...records, ...reader.end()];
}

function frame(payload: Buffer): Buffer {
    return Buffer.concat([Buffer.from(`AUD ${payload.length}\n`), payload]);
}

function summary(records: OutputRecord[]): string[] {
    return records.map((r) => {
        if (r.kind === "message") {
            return "message " + JSON.stringify(r.value);
        }
        if (r.kind === "audio") {
            return `audio ${r.pcm.length} ${r.pcm.toString("hex").slice(0, 16)}`;
        }
        return `malformed${r.fatal ? " fatal" : ""}`;
    });
}

describe("OutputReader", { timeout: 60_000 }, () => {
    const stream = Buffer.concat([
        Buffer.from('{"id":2,"ok":true}\n'),
        frame(trickyPayload(8000)),
        Buffer.from('{"atMs":1000,"evt":"speechStart"}\n\n'),
        frame(trickyPayload(37)),
        frame(Buffer.alloc(0)),
        Buffer.from('{"name":"Grüße \\u00e9"}\n'),
    ]);
    const whole = readAll([stream]);

    it("reads JSON lines and frames whose payloads hold newlines, replies and headers", () => {
        assert.deepEqual(summary(whole), [
            'message {"id":2,"ok":true}',
            `audio 8000 ${trickyPayload(8).toString("hex")}`,
            'message {"atMs":1000,"evt":"speechStart"}',
            `audio 37 ${trickyPayload(8).toString("hex")}`,
            "audio 0 ",
            'message {"name":"Grüße é"}',
        ]);
        const first = whole[1];
        assert.ok(first.kind === "audio" && first.pcm.equals(trickyPayload(8000)));
    });

    it("gives the same records however the output is cut into chunks", () => {
        // Every single cut point, and every record cut byte by byte.
        for (let cut = 1; cut < stream.length; cut++) {
            const records = readAll([stream.subarray(0, cut), stream.subarray(cut)]);
            assert.deepEqual(records, whole, `cut at byte ${cut}`);
        }
        const bytes = [...stream].map((b) => Buffer.from([b]));
        assert.deepEqual(readAll(bytes), whole);
    });

    const cases: { name: string; input: string; expect: string[] }[] = [
        {
            name: "a line that is not JSON is reported and reading goes on",
            input: 'not json\n{"ok":true}\n',
            expect: ["malformed", 'message {"ok":true}'],
        },
        { name: "JSON that is not an object", input: '[1,2]\n"x"\nnull\n{"a":1}\n', expect: ["malformed", "malformed", "malformed", 'message {"a":1}'] },
        { name: "bytes that are not UTF-8", input: '\xff\xfe{}\n{"a":1}\n', expect: ["malformed", 'message {"a":1}'] },
        { name: "a negative frame size", input: 'AUD -1\n{"a":1}\n', expect: ["malformed fatal"] },
        { name: "a frame size with other characters", input: 'AUD 12x\n{"a":1}\n', expect: ["malformed fatal"] },
        { name: "a frame size with a leading zero", input: "AUD 01\nx", expect: ["malformed fatal"] },
        { name: "a frame above the largest accepted", input: "AUD 1048577\n", expect: ["malformed fatal"] },
        { name: "a header without its size", input: "AUD \n", expect: ["malformed fatal"] },
        { name: "output that ends inside a frame", input: "AUD 8000\nabc", expect: ["malformed fatal"] },
        { name: "output that ends inside a line", input: '{"a":1}\n{"id":3,', expect: ['message {"a":1}', "malformed fatal"] },
        { name: "blank lines are no records", input: '\n\n{"a":1}\n\n', expect: ['message {"a":1}'] },
    ];
    for (const c of cases) {
        it(`malformed output: ${c.name}`, () => {
            const bytes = Buffer.from(c.input, "latin1");
            assert.deepEqual(summary(readAll([bytes])), c.expect);
            // And the same when every byte comes alone.
            assert.deepEqual(summary(readAll([...bytes].map((b) => Buffer.from([b])))), c.expect);
        });
    }

    it("skips a line longer than the limit up to its newline, however it arrives", () => {
        const limits = { maxLineBytes: 16, maxFrameBytes: 100 };
        const input = Buffer.from('{"x":"' + "y".repeat(40) + '"}\n{"a":1}\n' + "AUD 4\nabcd");
        for (const chunks of [[input], [...input].map((b) => Buffer.from([b])), [input.subarray(0, 20), input.subarray(20)]]) {
            assert.deepEqual(summary(readAll(chunks, new OutputReader(limits))), [
                "malformed",
                'message {"a":1}',
                `audio 4 ${Buffer.from("abcd").toString("hex")}`,
            ]);
        }
    });

    it("reads nothing more after a header it cannot read", () => {
        const reader = new OutputReader();
        assert.deepEqual(summary(reader.push(Buffer.from('AUD zz\n{"a":1}\n'))), ["malformed fatal"]);
        assert.deepEqual(reader.push(Buffer.from('{"b":2}\n')), []);
    });
});
