// The page side of the bridge to the back end. The protocol is written down
// in BRIDGE.md beside package.json.

/** The WebKit script message handler that answers the pages. */
export const HANDLER = 'vantrel';

interface ReplyHandler {
  postMessage(message: string): Promise<unknown>;
}

interface ShellGlobals {
  /** Base address of the loopback file server, "http://127.0.0.1:PORT/TOKEN". */
  assetBase?: string;
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: Record<string, ReplyHandler | undefined> };
    __vantrel?: ShellGlobals;
    __vantrel_emit?: (event: string, payloadJson: string) => void;
  }
}

const NO_BRIDGE = 'Vantrel’s window is not connected to the app.';

function handler(): ReplyHandler {
  const found = globalThis.window?.webkit?.messageHandlers?.[HANDLER];
  if (!found) throw NO_BRIDGE;
  return found;
}

/** The text of a failure: a command's sentence, or an error's message. */
export function errorText(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  return String(error);
}

function parseReply(reply: unknown): unknown {
  if (reply === undefined || reply === null) return null;
  if (typeof reply !== 'string') return reply;
  return JSON.parse(reply);
}

async function post(message: object): Promise<unknown> {
  let reply: unknown;
  try {
    reply = await handler().postMessage(JSON.stringify(message));
  } catch (error) {
    // Fails with the bare sentence, so String(error) is what the user reads.
    throw errorText(error);
  }
  return parseReply(reply);
}

/**
 * Calls one of the program's named commands. Resolves to its JSON answer;
 * fails with the command's error sentence (a string).
 */
export function callCommand<T = unknown>(
  name: string,
  args: Record<string, unknown> = {},
): Promise<T> {
  return post({ cmd: name, args }) as Promise<T>;
}

/** Asks the shell for one of its own operations (checked against the grants). */
export function shellOp<T = unknown>(op: string, args: Record<string, unknown> = {}): Promise<T> {
  return post({ op, args }) as Promise<T>;
}

type Handler = (payload: unknown) => void;
const handlers = new Map<string, Map<number, Handler>>();
let nextId = 1;

/** Delivers one event from the back end to the page's handlers. */
export function emit(event: string, payloadJson: string): void {
  const listening = handlers.get(event);
  if (!listening || listening.size === 0) return;
  let payload: unknown = null;
  try {
    payload = payloadJson === '' ? null : JSON.parse(payloadJson);
  } catch (error) {
    console.error(`event ${event}: unreadable payload`, error);
    return;
  }
  for (const fn of [...listening.values()]) {
    try {
      fn(payload);
    } catch (error) {
      console.error(error);
    }
  }
}

function installEmitter(): void {
  const w = globalThis.window;
  if (w && w.__vantrel_emit !== emit) w.__vantrel_emit = emit;
}

installEmitter();

/**
 * Subscribes to a named event of the back end. The handler receives the
 * event's JSON payload. Resolves to the function that ends the subscription.
 */
export async function subscribe<T = unknown>(
  event: string,
  fn: (payload: T) => void,
): Promise<() => void> {
  installEmitter();
  const id = nextId++;
  await shellOp('event.listen', { event, id });
  let listening = handlers.get(event);
  if (!listening) {
    listening = new Map();
    handlers.set(event, listening);
  }
  listening.set(id, fn as Handler);
  let ended = false;
  return () => {
    if (ended) return;
    ended = true;
    handlers.get(event)?.delete(id);
    shellOp('event.unlisten', { event, id }).catch((error) => console.error(error));
  };
}

/** Closes the page's own window (the main window only hides). */
export function closeWindow(): Promise<void> {
  return shellOp<void>('window.close');
}

/**
 * The address under which the shell's loopback file server gives the page a
 * local file: the path percent-encoded as one address component. The file is
 * served only once a command has allowed it.
 */
export function fileAddress(path: string): string {
  const base = globalThis.window?.__vantrel?.assetBase;
  if (!base) throw new Error(NO_BRIDGE);
  return `${base.replace(/\/+$/, '')}/file/${encodeURIComponent(path)}`;
}
