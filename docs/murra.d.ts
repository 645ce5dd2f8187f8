// The page API of Murra desktop: `window.murra` and the events it fires on `window`.
// See page-api.md beside this file for what each command does and how it fails.

export interface IncomingCall {
  id: string;
  caller: string;
  line: string;
}

export interface Note {
  id: string;
  title: string;
  body: string;
  path: string;
}

// Where and how loud a call rings; both keys optional.
export interface Ring {
  // Output ids from `audio_outputs`, "default" for the default output, or "all"; at most 16.
  outputs?: string[] | "all" | null;
  // A linear gain from 0.0 to 1.0 (0.5 is -6 dB).
  volume?: number | null;
}

export interface AudioOutput {
  id: string;
  name: string;
  default: boolean;
}

export interface CallAction {
  id: string;
  action: "answer" | "decline";
}

export type OpenedLink =
  | { kind: "call"; number: string; extension?: string }
  | { kind: "path"; path: string };

export interface UpdateStatus {
  current: string;
  ready: string | null;
  asked: boolean;
}

// Every command: the argument object it reads and what its promise resolves with. A record may
// also be sent as an array of its fields in order.
export interface MurraCommands {
  incoming_call: {
    args: { call: IncomingCall | [string, string, string]; ring?: Ring | null };
    result: null;
  };
  audio_outputs: { args: {}; result: AudioOutput[] };
  stop_ringing: { args: { id: string }; result: null };
  show_notification: { args: { note: Note | [string, string, string, string] }; result: null };
  opened_notification: { args: {}; result: string | null };
  update_status: { args: {}; result: UpdateStatus };
  update_restart: { args: {}; result: null };
  call_action: { args: {}; result: CallAction | null };
  opened_link: { args: {}; result: OpenedLink | null };
  // 0 clears the badge, null shows the flag; `navigator.setAppBadge` is the way to call it.
  set_badge: { args: { count: number | null }; result: null };
  "plugin:window|set_theme": {
    args: { label?: string; value?: "light" | "dark" | null };
    result: null;
  };
}

export type MurraCommand = keyof MurraCommands;

// A command whose arguments are all optional may be called without them.
type ArgsOf<C extends MurraCommand> = {} extends MurraCommands[C]["args"]
  ? [args?: MurraCommands[C]["args"]]
  : [args: MurraCommands[C]["args"]];

export interface MurraBridge {
  // Rejects with a string: an argument error, a command's refusal ("ringing", "none"), or
  // "Command <name> not allowed by ACL".
  invoke<C extends MurraCommand>(command: C, ...args: ArgsOf<C>): Promise<MurraCommands[C]["result"]>;
}

// Every event Murra fires on `window`: plain, data-less `Event`s.
export type MurraEventName =
  | "murra:opened"
  | "murra:update"
  | "murra:call-action"
  | "murra:link"
  | "murra:audio-outputs";

declare global {
  interface Window {
    // Present only inside Murra desktop, in the top document of its window.
    readonly murra?: MurraBridge;
  }
  interface WindowEventMap extends Record<MurraEventName, Event> {}
}
