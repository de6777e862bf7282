import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

type Post = (message: unknown) => Promise<unknown>;
type Globals = { window: Window };

// A stand-in for WebKit's reply-capable message handler: records each message
// and answers through `answer`.
function installHandler(answer: Post): unknown[] {
  const sent: unknown[] = [];
  const g = globalThis as unknown as Globals;
  g.window = {
    ...(g.window ?? {}),
    webkit: {
      messageHandlers: {
        vantrel: {
          postMessage: (message: unknown) => {
            sent.push(structuredClone(message));
            return answer(message);
          },
        },
      },
    },
  } as unknown as Window;
  return sent;
}

async function freshBridge() {
  vi.resetModules();
  return import('./bridge');
}

beforeEach(() => {
  (globalThis as unknown as { window: unknown }).window = {};
});

afterEach(() => {
  delete (globalThis as unknown as { window?: unknown }).window;
});

describe('callCommand', () => {
  it('sends the name and an arguments object and answers the reply value', async () => {
    const answers: unknown[] = [{ status: 'recording', windowSeconds: 60 }, null, 'text', 0.25];
    const sent = installHandler(async () => answers.shift());
    const { callCommand } = await freshBridge();
    await expect(callCommand('overview')).resolves.toEqual({
      status: 'recording',
      windowSeconds: 60,
    });
    await expect(callCommand('set_buffer_seconds', { seconds: 30 })).resolves.toBeNull();
    await expect(callCommand('x')).resolves.toBe('text');
    await expect(callCommand('voice_level')).resolves.toBe(0.25);
    expect(sent.slice(0, 2)).toEqual([
      { cmd: 'overview', args: {} },
      { cmd: 'set_buffer_seconds', args: { seconds: 30 } },
    ]);
  });

  it('answers null when the reply carries no value', async () => {
    installHandler(async () => undefined);
    const { callCommand } = await freshBridge();
    await expect(callCommand('open_clip')).resolves.toBeNull();
  });

  it('fails with the bare sentence of the command', async () => {
    installHandler(async () => {
      throw new Error('Choose one of the listed lengths.');
    });
    const { callCommand, errorText } = await freshBridge();
    const failure = await callCommand('set_buffer_seconds', { seconds: 7 }).catch((e) => e);
    expect(failure).toBe('Choose one of the listed lengths.');
    expect(String(failure)).toBe('Choose one of the listed lengths.');
    expect(errorText(failure)).toBe('Choose one of the listed lengths.');
  });

  it('fails with a sentence when the page has no bridge', async () => {
    const { callCommand } = await freshBridge();
    await expect(callCommand('overview')).rejects.toMatch(/not connected/);
  });
});

describe('subscribe', () => {
  it('delivers payloads to the event’s handlers until the subscription ends', async () => {
    const bridge = await freshBridge();
    const got: unknown[] = [];
    const other: unknown[] = [];
    const stop = await bridge.subscribe('jira-progress', (p) => got.push(p));
    await bridge.subscribe('new-clip', (p) => other.push(p));

    const emitter = (globalThis as unknown as Globals).window.__VANTREL_EVENT__!;
    expect(emitter).toBe(bridge.emit);
    emitter('jira-progress', { label: 'Uploading', sent: 5, total: 10 });
    emitter('unknown-event', {});
    emitter('new-clip', undefined);
    expect(got).toEqual([{ label: 'Uploading', sent: 5, total: 10 }]);
    expect(other).toEqual([null]);

    stop();
    stop();
    emitter('jira-progress', { sent: 10 });
    expect(got).toHaveLength(1);
    expect(other).toHaveLength(1);
  });

  it('tells the shell it listens, with the handler already in place, and resolves once the shell has heard', async () => {
    const got: unknown[] = [];
    let heard: (v: unknown) => void = () => {};
    // The shell hands over what it kept for the event before it answers.
    const sent = installHandler(() => {
      (globalThis as unknown as Globals).window.__VANTREL_EVENT__!('open-settings', 'jira');
      return new Promise((resolve) => (heard = resolve));
    });
    const bridge = await freshBridge();
    let resolved = false;
    const subscribed = bridge.subscribe('open-settings', (p) => got.push(p)).then((stop) => {
      resolved = true;
      return stop;
    });
    expect(sent).toEqual([{ op: 'event.listen', args: { event: 'open-settings' } }]);
    expect(got).toEqual(['jira']);
    await Promise.resolve();
    expect(resolved).toBe(false);
    heard(null);
    const stop = await subscribed;
    stop();
    bridge.emit('open-settings', 'github');
    expect(got).toEqual(['jira']);
  });

  it('subscribes when the shell refuses to listen, or there is no shell', async () => {
    installHandler(async () => {
      throw new Error('event.listen not allowed on window "other"');
    });
    let bridge = await freshBridge();
    const got: unknown[] = [];
    await bridge.subscribe('new-clip', (p) => got.push(p));
    bridge.emit('new-clip', 1);
    (globalThis as unknown as Globals).window = {} as Window;
    bridge = await freshBridge();
    await bridge.subscribe('new-clip', (p) => got.push(p));
    bridge.emit('new-clip', 2);
    expect(got).toEqual([1, 2]);
  });

  it('keeps two subscriptions of the same function apart', async () => {
    const bridge = await freshBridge();
    const got: unknown[] = [];
    const fn = (p: unknown) => got.push(p);
    const first = await bridge.subscribe('update-changed', fn);
    await bridge.subscribe('update-changed', fn);
    bridge.emit('update-changed', 1);
    first();
    bridge.emit('update-changed', 2);
    expect(got).toEqual([1, 1, 2]);
  });

  it('keeps delivering to other handlers when one throws', async () => {
    const bridge = await freshBridge();
    const spy = vi.spyOn(console, 'error').mockImplementation(() => {});
    const got: unknown[] = [];
    await bridge.subscribe('update-changed', () => {
      throw new Error('boom');
    });
    await bridge.subscribe('update-changed', (p) => got.push(p));
    bridge.emit('update-changed', 'ready');
    expect(got).toEqual(['ready']);
    expect(spy).toHaveBeenCalledTimes(1);
    spy.mockRestore();
  });
});

describe('fileAddress', () => {
  const origin = 'http://127.0.0.1:41234/0123456789abcdef0123456789abcdef/';
  const cases: [string, string][] = [
    ['/home/tess/Videos/Vantrel/clip.mp4', '%2Fhome%2Ftess%2FVideos%2FVantrel%2Fclip.mp4'],
    [
      '/home/tess/Videos/Vantrel 2026-12-14 at 14.05.03.mp4',
      '%2Fhome%2Ftess%2FVideos%2FVantrel%202026-12-14%20at%2014.05.03.mp4',
    ],
    ['/tmp/vantrel-voice-42/täke #1?.m4a', '%2Ftmp%2Fvantrel-voice-42%2Ft%C3%A4ke%20%231%3F.m4a'],
    ['/x/a+b&c=d%20e.mp4', '%2Fx%2Fa%2Bb%26c%3Dd%2520e.mp4'],
    ['/x/日本.mp4', '%2Fx%2F%E6%97%A5%E6%9C%AC.mp4'],
    ["/x/(it's)!~*.mp4", "%2Fx%2F(it's)!~*.mp4"],
  ];

  it.each(cases)('encodes %s as one address component', async (path, encoded) => {
    (globalThis as unknown as Globals).window = { __VANTREL__: { assetOrigin: origin } } as Window;
    const { fileAddress } = await freshBridge();
    const address = fileAddress(path);
    expect(address).toBe(origin + encoded);
    const url = new URL(address);
    expect(url.origin).toBe('http://127.0.0.1:41234');
    const segments = url.pathname.split('/');
    expect(segments).toHaveLength(3); // "", the token, the file
    expect(decodeURIComponent(segments[2])).toBe(path);
  });

  it('puts exactly one slash after the origin and needs the shell to set it', async () => {
    const g = globalThis as unknown as Globals;
    g.window = { __VANTREL__: { assetOrigin: origin.slice(0, -1) } } as Window;
    let bridge = await freshBridge();
    expect(bridge.fileAddress('/a b')).toBe(`${origin}%2Fa%20b`);
    g.window = {} as Window;
    bridge = await freshBridge();
    expect(() => bridge.fileAddress('/a')).toThrow(/not connected/);
  });
});
