// The one fixture of the page tests: the built pages served the way the shell
// serves them (exact keys, every other path gives the index page), the
// loopback file server beside them, headless Chromium, and a stub bridge whose
// answers each test sets. Every page gets `page.clock` installed before it
// loads: time in the page moves only when the test advances it.
import { mkdtemp, readFile, rm, stat } from 'node:fs/promises';
import { createServer, type IncomingMessage, type Server, type ServerResponse } from 'node:http';
import type { AddressInfo } from 'node:net';
import { tmpdir } from 'node:os';
import { extname, join, resolve } from 'node:path';
import { chromium, type Browser, type Page } from 'playwright-core';
import { build } from 'vite';
import { afterAll, beforeAll, expect, onTestFinished } from 'vitest';

/// The web project's folder.
export const webRoot = resolve(__dirname, '../..');
/// The loopback file server's path token.
export const TOKEN = '0123456789abcdef0123456789abcdef';

/// The time of the page's clock when it loads.
export const START = new Date('2026-03-02T09:00:00Z').getTime();

/// How long one page action or navigation may wait before it counts as hung:
/// well under the per-test guard, so the action's own error is what reports.
const ACTION_LIMIT = 120_000;

const MIME: Record<string, string> = {
  '.html': 'text/html',
  '.js': 'text/javascript',
  '.css': 'text/css',
  '.json': 'application/json',
  '.png': 'image/png',
  '.mp4': 'video/mp4',
  '.m4a': 'audio/mp4',
};

// An answer of the stub: a value, a failure with the command's sentence, or
// an answer held back until the test releases it; by command name, or for the
// shell's own operations by "op:NAME". A message without an answer gets null,
// or with `refuseUnanswered` the shell's refusal of an unknown command.
export type Answer = { value: unknown } | { error: string } | { hold: true };
export type Answers = Record<string, Answer>;
/// A message the page sent: a command, or one of the shell's own operations.
export type Sent = { cmd?: string; op?: string; args: Record<string, unknown> };

/// An event the shell sent to the window: its name and payload.
export type SentEvent = [event: string, payload: unknown];

interface Stub {
  answers: Answers;
  sent: Sent[];
  held: { cmd: string; resolve: (v: unknown) => void; reject: (e: unknown) => void }[];
  /// The event names the page listens to ("event.listen").
  listening: string[];
  /// The events kept for the page until it listens: the latest payload of each name.
  kept: SentEvent[];
  deliver(event: string, payload: unknown): void;
}

// Stands in for the shell, in the page before its scripts run: the
// reply-capable message handler "vantrel" and the document-start globals.
// Like the shell, it hands the page an event only once the page listens to
// its name, and keeps it until then.
function stubBridge({
  answers,
  assetOrigin,
  refuseUnanswered,
  early,
}: {
  answers: Answers;
  assetOrigin: string;
  refuseUnanswered: boolean;
  early: SentEvent[];
}) {
  const w = window as unknown as Record<string, unknown>;
  const run = (event: string, payload: unknown) =>
    (w.__VANTREL_EVENT__ as ((e: string, p: unknown) => void) | undefined)?.(event, payload);
  const stub: Stub = {
    answers,
    sent: [],
    held: [],
    listening: [],
    kept: [],
    deliver(event, payload) {
      if (stub.listening.includes(event)) return run(event, payload);
      stub.kept = stub.kept.filter(([e]) => e !== event);
      stub.kept.push([event, payload]);
    },
  };
  for (const [event, payload] of early) stub.deliver(event, payload);
  w.__stub = stub;
  w.__VANTREL__ = Object.freeze({ assetOrigin });
  w.webkit = {
    messageHandlers: {
      vantrel: {
        postMessage(message: Sent) {
          stub.sent.push(structuredClone(message));
          const event = message.args?.event;
          if (message.op === 'event.listen' && typeof event === 'string') {
            if (!stub.listening.includes(event)) stub.listening.push(event);
            const at = stub.kept.findIndex(([e]) => e === event);
            if (at >= 0) {
              const [[, payload]] = stub.kept.splice(at, 1);
              // The shell runs the event in the page after it took the message.
              queueMicrotask(() => run(event, payload));
            }
          }
          const key = message.op ? `op:${message.op}` : message.cmd!;
          const answer = stub.answers[key];
          if (!answer)
            return refuseUnanswered && !message.op
              ? Promise.reject(new Error(`Command ${key} not found`))
              : Promise.resolve(null);
          if ('hold' in answer)
            return new Promise((resolve, reject) => stub.held.push({ cmd: key, resolve, reject }));
          if ('error' in answer) return Promise.reject(new Error(answer.error));
          return Promise.resolve(structuredClone(answer.value));
        },
      },
    },
  };
}

export interface OpenOptions {
  /// The stub's answers, by command.
  answers?: Answers;
  /// A command without an answer fails as an unknown command does, instead
  /// of answering null.
  refuseUnanswered?: boolean;
  /// The page's clock, installed before it loads: paused (the default), it
  /// moves only when the test moves it; running, it follows real time until
  /// the test pauses it; none leaves the page real time.
  clock?: 'paused' | 'running' | 'none';
  /// When the opening is done (the default: the load event).
  waitUntil?: 'load' | 'domcontentloaded' | 'networkidle';
  /// Events the shell sent to the window before its page loaded: kept for
  /// the page until it listens to them.
  early?: SentEvent[];
}

export interface Pages {
  /// Where the pages are served, e.g. http://127.0.0.1:PORT.
  readonly origin: string;
  /// The loopback file server's address, as the shell gives it to the pages.
  readonly assetOrigin: string;
  /// The built pages.
  readonly dist: string;
  /// A folder of this test file's own, removed at the end.
  readonly scratch: string;
  /// The file server serves this file from now on.
  allow(path: string): void;
  /// The file server holds back its answers for this (allowed) file until
  /// the test releases them or ends; `asked` settles once the page has asked
  /// for it.
  hold(path: string): HeldFile;
  /// A page of its own browser context with the stub bridge (and the clock)
  /// in place, not yet opened.
  newPage(options?: OpenOptions): Promise<Page>;
  /// A page opened at `path` of the pages.
  open(path: string, options?: OpenOptions): Promise<Page>;
}

/// A file whose answers the file server holds back.
export interface HeldFile {
  /// Settles when the first request for the file arrives.
  readonly asked: Promise<void>;
  /// Answers the held requests, and every later one at once.
  release(): void;
}

const pageErrors = new WeakMap<Page, string[]>();

/// The errors the page threw so far.
export const errorsOf = (page: Page): string[] => pageErrors.get(page) ?? [];

/// Closes a page once it is known to have thrown nothing.
export async function closePage(page: Page): Promise<void> {
  expect(errorsOf(page)).toEqual([]);
  await page.close();
}

/// Sets up the fixture for the calling test file: builds the pages when the
/// build gives none (VANTREL_WEB_DIST), starts the servers and the browser
/// before its tests and stops them after.
export function usePages(options: { viewport?: { width: number; height: number } } = {}): Pages {
  const allowed = new Set<string>();
  // Held files: what a request of each calls when it arrives, and what it waits for.
  const holds = new Map<string, { ask: () => void; released: Promise<void> }>();
  let server: Server | undefined;
  let browser: Browser | undefined;
  const pages = {
    origin: '',
    assetOrigin: '',
    dist: '',
    scratch: '',
    allow: (path: string) => void allowed.add(path),
    hold(path: string): HeldFile {
      let ask!: () => void;
      let release!: () => void;
      const asked = new Promise<void>((done) => (ask = done));
      const released = new Promise<void>((done) => (release = done));
      holds.set(path, { ask, released });
      const held = {
        asked,
        release() {
          if (holds.get(path)?.released === released) holds.delete(path);
          release();
        },
      };
      // A test that fails before releasing holds back no later test's file.
      onTestFinished(() => held.release());
      return held;
    },
    async newPage(opts: OpenOptions = {}) {
      // A context per page: the clock belongs to the context, and no page's
      // time or storage reaches the next test.
      const context = await browser!.newContext({ viewport: options.viewport });
      // Each action and navigation waits for its condition; the limit only
      // guards against a hang (a crowded machine took over 30 s for one
      // page action), and its error names what was waited for.
      context.setDefaultTimeout(ACTION_LIMIT);
      context.setDefaultNavigationTimeout(ACTION_LIMIT);
      const page = await context.newPage();
      page.on('close', () => void context.close().catch(() => undefined));
      const errors: string[] = [];
      pageErrors.set(page, errors);
      page.on('pageerror', (e) => errors.push(e.message));
      // Paused from the first moment: installing first would let real time run
      // until the pause.
      const clock = opts.clock ?? 'paused';
      if (clock === 'paused') await page.clock.pauseAt(START);
      else if (clock === 'running') await page.clock.install({ time: START });
      await page.addInitScript(stubBridge, {
        answers: opts.answers ?? {},
        assetOrigin: pages.assetOrigin,
        refuseUnanswered: opts.refuseUnanswered ?? false,
        early: opts.early ?? [],
      });
      return page;
    },
    async open(path: string, opts: OpenOptions = {}) {
      const page = await pages.newPage(opts);
      await page.goto(pages.origin + path, { waitUntil: opts.waitUntil ?? 'load' });
      return page;
    },
  };

  // A whole file, or with a Range header the part asked for (206), as the
  // shell's servers answer media elements.
  async function serveFile(req: IncomingMessage, res: ServerResponse, file: string) {
    const body = await readFile(file);
    const type = MIME[extname(file)] ?? 'application/octet-stream';
    const range = /^bytes=(\d+)-(\d*)$/.exec(req.headers.range ?? '');
    if (range) {
      const from = Number(range[1]);
      const to = range[2] ? Math.min(Number(range[2]), body.length - 1) : body.length - 1;
      res.writeHead(206, {
        'content-type': type,
        'accept-ranges': 'bytes',
        'content-range': `bytes ${from}-${to}/${body.length}`,
        'content-length': to - from + 1,
      });
      res.end(body.subarray(from, to + 1));
      return;
    }
    res.writeHead(200, { 'content-type': type, 'accept-ranges': 'bytes', 'content-length': body.length });
    res.end(body);
  }

  // The pages: a file of the build by its exact path, else the index page.
  // The loopback file server: /TOKEN/<one percent-encoded segment>, only for
  // allowed files.
  async function handle(req: IncomingMessage, res: ServerResponse) {
    const target = (req.url ?? '/').split('?')[0];
    const filePrefix = `/${TOKEN}/`;
    if (target.startsWith(filePrefix)) {
      const segment = target.slice(filePrefix.length);
      let path = '';
      try {
        path = decodeURIComponent(segment);
      } catch {
        path = '';
      }
      if (segment.includes('/') || !allowed.has(path)) {
        res.writeHead(404).end();
        return;
      }
      const held = holds.get(path);
      if (held) {
        held.ask();
        await held.released;
      }
      res.setHeader('access-control-allow-origin', '*');
      await serveFile(req, res, path);
      return;
    }
    const key = target === '/' ? '/index.html' : target;
    const file = join(pages.dist, key);
    const isKey = !key.includes('..') && (await stat(file).then((s) => s.isFile()).catch(() => false));
    await serveFile(req, res, isKey ? file : join(pages.dist, 'index.html'));
  }

  beforeAll(async () => {
    pages.scratch = await mkdtemp(join(tmpdir(), 'vantrel-pages-'));
    pages.dist = process.env.VANTREL_WEB_DIST ?? '';
    if (!pages.dist) {
      pages.dist = join(pages.scratch, 'dist');
      await build({ root: webRoot, logLevel: 'silent', build: { outDir: pages.dist, emptyOutDir: true } });
    }
    server = createServer((req, res) => {
      handle(req, res).catch(() => res.writeHead(500).end());
    });
    await new Promise<void>((done) => server!.listen(0, '127.0.0.1', done));
    pages.origin = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
    pages.assetOrigin = `${pages.origin}/${TOKEN}/`;
    browser = await chromium.launch({
      executablePath: '/usr/bin/chromium',
      headless: true,
      args: [
        '--headless',
        '--no-sandbox',
        '--disable-gpu',
        '--disable-quic',
        '--no-first-run',
        '--disable-background-networking',
        '--disable-component-update',
        '--disable-sync',
        '--autoplay-policy=no-user-gesture-required',
      ],
    });
  });

  afterAll(async () => {
    await browser?.close();
    await new Promise((done) => (server ? server.close(done) : done(undefined)));
    if (pages.scratch) await rm(pages.scratch, { recursive: true, force: true });
  });

  return pages;
}

/// The messages the page sent so far, all or those of the command or
/// operation `name`.
export const sent = (page: Page, name?: string): Promise<Sent[]> =>
  page.evaluate(
    (name) => (window as unknown as { __stub: Stub }).__stub.sent.filter((m) => !name || m.cmd === name || m.op === name),
    name,
  );

/// Changes some of the stub's answers from now on.
export const setAnswers = (page: Page, patch: Answers): Promise<void> =>
  page.evaluate((patch) => void Object.assign((window as unknown as { __stub: Stub }).__stub.answers, patch), patch);

/// Answers the oldest held call of `cmd` (a command, or "op:NAME").
export const release = (page: Page, cmd: string, outcome: { value: unknown } | { error: string }): Promise<void> =>
  page.evaluate(
    ([cmd, outcome]) => {
      const stub = (window as unknown as { __stub: Stub }).__stub;
      const at = stub.held.findIndex((h) => h.cmd === cmd);
      const [held] = stub.held.splice(at, 1);
      if ('error' in outcome) held.reject(new Error(outcome.error));
      else held.resolve(outcome.value);
    },
    [cmd, outcome] as const,
  );

/// Sends an event from the shell to the page: it runs there at once when the
/// page listens to it, else when the page starts to.
export const emit = (page: Page, event: string, payload: unknown = null): Promise<void> =>
  page.evaluate(
    ([event, payload]) => (window as unknown as { __stub: Stub }).__stub.deliver(event, payload),
    [event, payload] as const,
  );

/// Moves the page's clock on by `ms`, running every timer that falls due.
export const tick = (page: Page, ms = 1000): Promise<void> => page.clock.runFor(ms);
