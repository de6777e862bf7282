// The page side of the bridge to the back end. The protocol is written down
// in BRIDGE.md beside package.json.

/** The WebKit script message handler that answers the pages. */
export const HANDLER = 'vantrel';

interface ReplyHandler {
  postMessage(message: unknown): Promise<unknown>;
}

interface ShellGlobals {
  /** "http://127.0.0.1:PORT/TOKEN/": the loopback file server's base address. */
  assetOrigin?: string;
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: Record<string, ReplyHandler | undefined> };
    __VANTREL__?: ShellGlobals;
    __VANTREL_EVENT__?: (event: string, payload: unknown) => void;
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

/**
 * Calls one of the program's named commands. Resolves to its JSON answer;
 * fails with the command's error sentence (a string), so String(error) is
 * exactly what the user reads.
 */
export async function callCommand<T = unknown>(
  name: string,
  args: Record<string, unknown> = {},
): Promise<T> {
  let reply: unknown;
  try {
    reply = await handler().postMessage({ cmd: name, args });
  } catch (error) {
    throw errorText(error);
  }
  return (reply === undefined ? null : reply) as T;
}

type Handler = (payload: unknown) => void;
const handlers = new Map<string, Set<Handler>>();

/** Delivers one event from the back end to the page's handlers. */
export function emit(event: string, payload: unknown): void {
  const listening = handlers.get(event);
  if (!listening) return;
  for (const fn of [...listening]) {
    try {
      fn(payload === undefined ? null : payload);
    } catch (error) {
      console.error(error);
    }
  }
}

function installEmitter(): void {
  const w = globalThis.window;
  if (w && w.__VANTREL_EVENT__ !== emit) w.__VANTREL_EVENT__ = emit;
}

installEmitter();

/**
 * Subscribes to a named event of the back end. The handler receives the
 * event's JSON payload. Resolves to the function that ends the subscription
 * once the shell knows the page listens: the shell keeps an event for a page
 * until the page listens to its name, and hands it over then, so an event sent
 * while the page was still loading arrives too. A read made after this
 * resolves misses no change the event announces.
 */
export async function subscribe<T = unknown>(
  event: string,
  fn: (payload: T) => void,
): Promise<() => void> {
  installEmitter();
  let listening = handlers.get(event);
  if (!listening) {
    listening = new Set();
    handlers.set(event, listening);
  }
  // Each subscription is its own entry, even for the same function.
  const entry: Handler = (payload) => fn(payload as T);
  listening.add(entry);
  // The handler is in place before the shell hears of it, so what the shell
  // hands over at once finds it.
  try {
    await handler().postMessage({ op: 'event.listen', args: { event } });
  } catch {
    // A page the shell refuses gets no events; what it reads next goes ahead.
  }
  return () => {
    handlers.get(event)?.delete(entry);
  };
}

/**
 * The address under which the shell's loopback file server gives the page a
 * local file: the path percent-encoded as one address component under the
 * server's origin. The file is served only once a command has allowed it.
 */
export function fileAddress(path: string): string {
  const origin = globalThis.window?.__VANTREL__?.assetOrigin;
  if (!origin) throw new Error(NO_BRIDGE);
  return `${origin.replace(/\/+$/, '')}/${encodeURIComponent(path)}`;
}

/** Asks the shell to close the calling page's own window; fails with the shell's sentence. */
export async function closeWindow(): Promise<void> {
  try {
    await handler().postMessage({ op: 'window.close', args: {} });
  } catch (error) {
    throw errorText(error);
  }
}
