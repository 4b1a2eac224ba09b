// The failures a host sees. Each program's own error replies keep the program's words;
// ClientError is for what went wrong around them (the child, the pipe, the clock).

// An `ok:false` reply or a `streamStopped` event of orv-listen: its code from the
// README's "Error codes" table, and its detail when the program gave one.
export class ListenError extends Error {
    constructor(
        readonly code: string,
        readonly detail?: string,
    ) {
        super(detail === undefined ? code : `${code}: ${detail}`);
        this.name = "ListenError";
    }
}

// An `ok:false` reply of orv-actuate: `text` is its `error` text, unchanged.
export class ActuateError extends Error {
    constructor(readonly text: string) {
        super(text);
        this.name = "ActuateError";
    }
}

export type ClientErrorKind =
    | "spawn" // the program could not be started
    | "timeout" // no answer within the time given
    | "exited" // the program ended (or closed its output) before it answered
    | "malformed" // the program wrote something that is not a record of its protocol
    | "closed"; // the client was already closed

export class ClientError extends Error {
    constructor(
        readonly kind: ClientErrorKind,
        message: string,
    ) {
        super(message);
        this.name = "ClientError";
    }
}
