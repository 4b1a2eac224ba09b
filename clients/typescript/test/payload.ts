// A PCM payload made to trip a reader that looks for lines, JSON or frame headers inside
// frames, or decodes them as text: newlines, a reply, a header, a byte that is not UTF-8.
export function trickyPayload(size: number): Buffer {
    const pattern = Buffer.from('\n{"id":1,"ok":true}\nAUD 3\n\xff\x00', "latin1");
    const payload = Buffer.alloc(size);
    for (let i = 0; i < size; i++) {
        payload[i] = pattern[i % pattern.length];
    }
    return payload;
}
