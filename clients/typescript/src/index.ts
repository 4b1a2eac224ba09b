export { ActuateClient } from "./actuate";
export type {
    ActuateLaunchOptions,
    AxAction,
    AxElement,
    AxPerformOptions,
    ClickOptions,
    Display,
    DragOptions,
    KeyOptions,
    MouseButton,
    Point,
    PointerMove,
    Rect,
    ScrollOptions,
    Topology,
} from "./actuate";
export type { ExitStatus, LaunchOptions } from "./child";
export { ActuateError, ClientError, ListenError } from "./errors";
export type { ClientErrorKind } from "./errors";
export { OutputReader } from "./framing";
export type { OutputRecord, ReaderLimits } from "./framing";
export { ListenClient } from "./listen";
export type { ListenLaunchOptions, ListenOutput, StartOptions } from "./listen";
